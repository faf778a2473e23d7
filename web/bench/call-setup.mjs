#!/usr/bin/env node
// Call set-up time over the local media room: bob accepts alice's audio call on the in-app card;
// from that click until each side first hears the other above silence (an analyser on the
// received track of the call screen's audio element). Real media in Debian's Chromium. Both pages
// are reloaded before each run, so every call is the page's first (the room client loads lazily).
//   node bench/call-setup.mjs [runs]
import {
  callAndAccept,
  hangUp,
  heardAt,
  launchBrowser,
  median,
  openUser,
  startServices,
  stopAll,
  watchForSound,
} from './call-lib.mjs'

const runs = Number(process.argv[2] ?? 5)

try {
  const services = await startServices('bench/.calls-dist')
  const browser = await launchBrowser()
  const alice = await openUser(browser, services, 'alice')
  const bob = await openUser(browser, services, 'bob')
  await alice.page.getByTestId('chat-call-audio').waitFor({ timeout: 30_000 })
  const results = []
  for (let run = 1; run <= runs; run++) {
    await watchForSound(alice, bob.id)
    await watchForSound(bob, alice.id)
    const accepted = await callAndAccept(alice, bob, 'audio')
    const [aliceHeard, bobHeard] = await Promise.all([heardAt(alice), heardAt(bob)])
    const r = { alice: aliceHeard - accepted, bob: bobHeard - accepted }
    r.both = Math.max(r.alice, r.bob)
    results.push(r)
    console.log(
      `run ${run}: alice hears bob after ${r.alice} ms, bob hears alice after ${r.bob} ms (both: ${r.both} ms)`,
    )
    await hangUp(alice, [bob])
    await Promise.all([alice.page.reload(), bob.page.reload()])
    await alice.page.getByTestId('chat-call-audio').waitFor({ timeout: 30_000 })
  }
  console.log(
    `call set-up, accept → both hear each other: median ${median(results.map((r) => r.both))} ms ` +
      `(alice ${median(results.map((r) => r.alice))} ms, bob ${median(results.map((r) => r.bob))} ms) over ${runs} runs`,
  )
  await browser.close()
} finally {
  stopAll()
}
