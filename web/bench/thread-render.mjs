#!/usr/bin/env node
// A thread of 10,000 messages in Debian's Chromium: time to first render, then the frame cost while
// the reader scrolls up through the history (frame times and long tasks).
//   node bench/thread-render.mjs [messages] [runs]
import { spawn, execFileSync } from 'node:child_process'
import { createServer } from 'node:net'
import { fileURLToPath } from 'node:url'
import { chromium } from '@playwright/test'

const count = Number(process.argv[2] ?? 10_000)
const runs = Number(process.argv[3] ?? 3)
const web = fileURLToPath(new URL('..', import.meta.url))
const outDir = 'bench/.thread-dist'

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
  cwd: web,
  env: { ...process.env, KAVRO_E2E_KIT: '1' },
  stdio: 'inherit',
})
const port = await freePort()
const preview = spawn(
  'npx',
  ['vite', 'preview', '--outDir', outDir, '--host', '127.0.0.1', '--port', String(port), '--strictPort'],
  { cwd: web, stdio: 'ignore', detached: true },
)
const url = `http://127.0.0.1:${port}/e2e/kit/thread.html?n=${count}`
for (let i = 0; i < 100; i++) {
  if (
    await fetch(url).then(
      (r) => r.ok,
      () => false,
    )
  )
    break
  await new Promise((r) => setTimeout(r, 200))
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
})
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 900, height: 750 } })
    await page.goto(url)
    await page.waitForFunction(() => performance.getEntriesByName('thread:first-render').length > 0)
    const first = await page.evaluate(() => {
      const at = (name) => performance.getEntriesByName(name)[0].startTime
      return {
        mount: at('thread:first-render') - at('thread:mount-start'),
        fromNavigation: at('thread:first-render'),
      }
    })
    const scroll = await page.evaluate(async () => {
      const long = []
      new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration))).observe({
        type: 'longtask',
      })
      const viewport = document.querySelector('[data-slot="scroll-area-viewport"]')
      const frames = []
      let last = performance.now()
      for (let i = 0; i < 600 && (i < 20 || viewport.scrollTop > 0); i++) {
        viewport.scrollTop -= 120
        await new Promise((r) => requestAnimationFrame(r))
        const now = performance.now()
        frames.push(now - last)
        last = now
      }
      await new Promise((r) => setTimeout(r, 100))
      return { frames, long, drawn: document.querySelectorAll('[id^="msg-"]').length }
    })
    const frames = [...scroll.frames].sort((a, b) => a - b)
    console.log(
      `run ${run}: first render ${first.mount.toFixed(0)} ms after mount (${first.fromNavigation.toFixed(0)} ms after navigation); ` +
        `scroll ${frames.length} frames p50 ${quantile(frames, 0.5).toFixed(1)} ms p95 ${quantile(frames, 0.95).toFixed(1)} ms ` +
        `max ${frames.at(-1).toFixed(1)} ms; long tasks ${scroll.long.length} (${scroll.long.reduce((a, b) => a + b, 0).toFixed(0)} ms); ` +
        `${scroll.drawn} of ${count} messages drawn at the end`,
    )
    await page.close()
  }
} finally {
  await browser.close()
  process.kill(-preview.pid)
}
