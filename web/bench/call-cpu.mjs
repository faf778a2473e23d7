#!/usr/bin/env node
// CPU of the pages during a one-to-one video call (camera and microphone on both sides) over the
// local media room, in Debian's Chromium: each page's main-thread busy time (CDP
// Performance.getMetrics TaskDuration) and each process's CPU time (SystemInfo.getProcessInfo),
// over a window of the running call.
//   node bench/call-cpu.mjs [seconds] [runs]
import {
  callAndAccept,
  hangUp,
  heardAt,
  launchBrowser,
  openUser,
  startServices,
  stopAll,
  watchForSound,
} from './call-lib.mjs'

const seconds = Number(process.argv[2] ?? 10)
const runs = Number(process.argv[3] ?? 2)

const processCpu = async (cdp) => {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo')
  return new Map(processInfo.map((p) => [`${p.type}:${p.id}`, p.cpuTime]))
}
const taskSeconds = async (cdp) => {
  const { metrics } = await cdp.send('Performance.getMetrics')
  return metrics.find((m) => m.name === 'TaskDuration').value
}

try {
  const services = await startServices('bench/.calls-dist')
  const browser = await launchBrowser()
  const alice = await openUser(browser, services, 'alice')
  const bob = await openUser(browser, services, 'bob')
  await alice.page.getByTestId('chat-call-video').waitFor({ timeout: 30_000 })
  const browserCdp = await browser.newBrowserCDPSession()
  const pages = []
  for (const u of [alice, bob]) {
    const cdp = await u.page.context().newCDPSession(u.page)
    await cdp.send('Performance.enable')
    pages.push({ user: u, cdp })
  }
  for (let run = 1; run <= runs; run++) {
    await watchForSound(alice, bob.id)
    await watchForSound(bob, alice.id)
    await callAndAccept(alice, bob, 'video')
    await Promise.all([heardAt(alice), heardAt(bob)])
    for (const u of [alice, bob]) await u.page.getByTestId('call-remote-video').waitFor({ timeout: 15_000 })
    // let the simulcast layers and the bitrate settle
    await new Promise((r) => setTimeout(r, 3000))
    const before = await Promise.all(pages.map((p) => taskSeconds(p.cdp)))
    const cpuBefore = await processCpu(browserCdp)
    const t0 = performance.now()
    await new Promise((r) => setTimeout(r, seconds * 1000))
    const wall = (performance.now() - t0) / 1000
    const after = await Promise.all(pages.map((p) => taskSeconds(p.cdp)))
    const cpuAfter = await processCpu(browserCdp)
    const main = pages.map(
      (p, i) => `${p.user.login} ${((100 * (after[i] - before[i])) / wall).toFixed(1)} %`,
    )
    const byType = new Map()
    for (const [key, t] of cpuAfter) {
      const type = key.split(':')[0]
      const used = t - (cpuBefore.get(key) ?? 0)
      byType.set(type, [...(byType.get(type) ?? []), (100 * used) / wall])
    }
    const procs = [...byType]
      .map(([type, xs]) => `${type} ${xs.map((x) => x.toFixed(1)).join(' + ')} %`)
      .join(', ')
    const total = [...byType.values()].flat().reduce((a, b) => a + b, 0)
    console.log(
      `run ${run}: ${wall.toFixed(1)} s of a 1:1 video call; page main threads (of a core): ${main.join(', ')}; ` +
        `processes: ${procs}; the whole browser ${total.toFixed(1)} % (both pages)`,
    )
    await hangUp(alice, [bob])
  }
  await browser.close()
} finally {
  stopAll()
}
