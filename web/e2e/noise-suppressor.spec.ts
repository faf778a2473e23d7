import { expect, test } from '@playwright/test'
import { CHROMIUM, mediaArgs, speechWav } from './chromium.mjs'

// Spoken Russian from espeak-ng as the fake microphone.
const speech = speechWav('Привет! Проверка шумоподавления в звонке.', { speed: 150 })

test.use({
  permissions: ['microphone'],
  launchOptions: {
    executablePath: CHROMIUM,
    args: mediaArgs(speech),
  },
})

test('the noise suppressor loads from the own origin and its processed track carries the speech', async ({
  page,
}) => {
  const foreign: string[] = []
  const own: string[] = []
  page.on('request', (r) => {
    const url = new URL(r.url())
    if (url.hostname !== '127.0.0.1') foreign.push(r.url())
    else own.push(url.pathname)
  })
  await page.goto('/e2e/kit/noise.html')
  const result = page.locator('#result')
  await expect(result).toHaveAttribute('data-result', /.+/, { timeout: 20_000 })
  const r = JSON.parse((await result.getAttribute('data-result'))!)
  console.log('noise suppressor levels:', JSON.stringify(r))
  expect(r.error).toBeUndefined()
  expect(r.processor).toBe('rnnoise-denoise-filter')
  expect(r.state).toBe('live')
  expect(r.message).toEqual({ message: 'READY' })
  expect(r.raw).toBeGreaterThan(0.02)
  // speech survives the suppressor at a comparable level
  expect(r.processed).toBeGreaterThan(r.raw / 4)
  // the worklet module's own load is not reported as a page request; the wasm fetch is
  expect(own).toContain('/rnnoise.wasm')
  expect(foreign).toEqual([])
})
