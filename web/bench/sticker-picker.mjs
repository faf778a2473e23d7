#!/usr/bin/env node
// The sticker picker in Debian's Chromium with 50 installed packs of 120 stickers: the time from
// opening it to its first painted frame, for the first opening of a page and for later ones.
//   node bench/sticker-picker.mjs [packs] [stickers per pack] [runs]
import { spawn, execFileSync } from 'node:child_process'
import { createServer } from 'node:net'
import { fileURLToPath } from 'node:url'
import { chromium } from '@playwright/test'

const packs = Number(process.argv[2] ?? 50)
const perPack = Number(process.argv[3] ?? 120)
const runs = Number(process.argv[4] ?? 5)
const web = fileURLToPath(new URL('..', import.meta.url))
const outDir = 'bench/.stickers-dist'

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

if (!process.env.KAVRO_BENCH_NO_BUILD)
  execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: web,
    env: { ...process.env, KAVRO_E2E_KIT: '1' },
    stdio: 'inherit',
  })
const port = await freePort()
const preview = spawn(
  'npx',
  [
    'vite',
    'preview',
    '--outDir',
    outDir,
    '--host',
    '127.0.0.1',
    '--port',
    String(port),
    '--strictPort',
    '--bypass-lock',
  ],
  { cwd: web, stdio: 'ignore', detached: true },
)
const url = `http://127.0.0.1:${port}/e2e/kit/stickers.html?packs=${packs}&stickers=${perPack}`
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
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]
try {
  const first = []
  const later = []
  let drawn = 0
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 900, height: 750 } })
    page.on('pageerror', (e) => console.error('page error:', e.message))
    await page.goto(url)
    await page.waitForFunction(() => typeof window.openPicker === 'function')
    const a = await page.evaluate(() => window.openPicker())
    await page.waitForTimeout(300)
    await page.evaluate(() => window.closePicker())
    const b = await page.evaluate(() => window.openPicker())
    first.push(a.ms)
    later.push(b.ms)
    drawn = a.buttons
    console.log(`run ${run}: first opening ${a.ms.toFixed(1)} ms, again ${b.ms.toFixed(1)} ms`)
    await page.close()
  }
  console.log(
    `${packs} packs × ${perPack} stickers: first opening median ${median(first).toFixed(1)} ms, ` +
      `later openings median ${median(later).toFixed(1)} ms; ${drawn} sticker buttons drawn at first`,
  )
} finally {
  await browser.close()
  try {
    process.kill(-preview.pid)
  } catch {
    /* already gone */
  }
}
