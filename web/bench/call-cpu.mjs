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
  measureCpu,
  openUser,
  percent,
  startServices,
  stopAll,
  sum,
  watchForSound,
} from './call-lib.mjs'

const seconds = Number(process.argv[2] ?? 10)
const runs = Number(process.argv[3] ?? 2)

try {
  const services = await startServices('bench/.calls-dist')
  const browser = await launchBrowser()
  const alice = await openUser(browser, services, 'alice')
  const bob = await openUser(browser, services, 'bob')
  await alice.page.getByTestId('chat-call-video').waitFor({ timeout: 30_000 })
  for (let run = 1; run <= runs; run++) {
    await watchForSound(alice, bob.id)
    await watchForSound(bob, alice.id)
    await callAndAccept(alice, bob, 'video')
    await Promise.all([heardAt(alice), heardAt(bob)])
    for (const u of [alice, bob]) await u.page.getByTestId('call-remote-video').waitFor({ timeout: 15_000 })
    // let the simulcast layers and the bitrate settle
    await new Promise((r) => setTimeout(r, 3000))
    const { wall, main, processes } = await measureCpu(browser, [alice, bob], seconds)
    const pages = [alice, bob].map((u, i) => `${u.login} ${percent(main[i])}`)
    const procs = [...processes]
      .map(([type, xs]) => `${type} ${xs.map((x) => (100 * x).toFixed(1)).join(' + ')} %`)
      .join(', ')
    console.log(
      `run ${run}: ${wall.toFixed(1)} s of a 1:1 video call; page main threads (of a core): ${pages.join(', ')}; ` +
        `processes: ${procs}; the whole browser ${percent(sum([...processes.values()].flat()))} (both pages)`,
    )
    await hangUp(alice, [bob])
  }
  await browser.close()
} finally {
  stopAll()
}
