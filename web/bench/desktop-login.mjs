#!/usr/bin/env node
// Time from navigation start to the sign-in page being interactive in the desktop program (its
// embedded assets, Chromium 102 web view under Xvfb), over several cold starts.
//   node bench/desktop-login.mjs [runs]   (needs a built program: scripts/build.sh, or KAVRO_DESKTOP_BIN)
import { DesktopProgram, waitFor } from '../../testing/desktop-e2e/lib/desktop.mjs'

const runs = Number(process.argv[2] ?? 5)
const marks = []
for (let i = 0; i < runs; i++) {
  const program = await DesktopProgram.start()
  try {
    const page = await program.page()
    const at = await waitFor(
      () =>
        page.evaluate(
          `(() => { const m = performance.getEntriesByName('kavro:login-interactive')[0]; return m ? m.startTime : 0 })()`,
        ),
      { what: 'the sign-in page' },
    )
    const nav = await page.evaluate(
      `(() => { const n = performance.getEntriesByType('navigation')[0]; return { dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd } })()`,
    )
    marks.push(at)
    console.log(`run ${i + 1}: interactive ${at.toFixed(0)} ms (DOMContentLoaded ${nav.dcl.toFixed(0)} ms)`)
  } finally {
    await program.stop()
  }
}
marks.sort((a, b) => a - b)
console.log(
  `median ${marks[Math.floor(marks.length / 2)].toFixed(0)} ms, min ${marks[0].toFixed(0)} ms, max ${marks.at(-1).toFixed(0)} ms`,
)
