#!/usr/bin/env node
// The settings in Debian's Chromium against the development service, in one run:
// - opening the settings dialog with its seven tabs mounted (the gear's click → every panel in the
//   page and a frame painted; then → every tab's data loaded), against opening the chat page (a
//   conversation's click → its messages and the composer painted), each as the median of the runs;
// - the microphone test's main-thread cost per frame: the page's script, style and layout time
//   (CDP Performance metrics) over a few seconds with the meter running, less the same time with the
//   test stopped, divided by the frames painted meanwhile; all main-thread tasks beside it.
//   node bench/settings-dialog.mjs [runs] [meter seconds]
import { launchBrowser, openUser, startServices, stopAll } from './call-lib.mjs'

const runs = Number(process.argv[2] ?? 7)
const meterSeconds = Number(process.argv[3] ?? 5)
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

// In the page: clicks `click`, then waits (every frame) for each condition in turn; answers the
// time from the click to the frame painted after each held, in ms.
function timeUntil(page, click, ...conditions) {
  return page.evaluate(
    ([clickSelector, sources]) =>
      new Promise((resolve, reject) => {
        const checks = sources.map((source) => new Function(`return (${source})`))
        const times = []
        const started = performance.now()
        document.querySelector(clickSelector).click()
        const deadline = started + 20_000
        const poll = () => {
          if (times.length === checks.length) return resolve(times)
          if (performance.now() > deadline) return reject(new Error(`not done: ${sources[times.length]}`))
          if (checks[times.length]()) {
            requestAnimationFrame(() => {
              times.push(performance.now() - started)
              poll()
            })
          } else requestAnimationFrame(poll)
        }
        requestAnimationFrame(poll)
      }),
    [click, conditions],
  )
}

const PANELS_MOUNTED = `document.querySelectorAll('[data-testid=settings-panel] > div > div').length === 7 &&
  !!document.querySelector('[data-testid=settings-microphone]')`
const TABS_LOADED = `${PANELS_MOUNTED} && !!document.querySelector('[data-testid=profile-name]') &&
  !!document.querySelector('[data-testid=privacy-preview]') &&
  document.querySelectorAll('[data-testid=passkey-row]').length > 0 &&
  !!document.querySelector('[data-testid=profile-details] form')`
const CHAT_SHOWN = `document.querySelectorAll('[data-testid=message-bubble], [id^=msg-]').length > 0 &&
  !!document.querySelector('[data-testid=chat-page] textarea, [data-testid=message-composer] textarea')`

// The page's main-thread time so far, in ms: all of it (TaskDuration) and the part that is the
// page's own work of a frame (script, style, layout), which leaves out painting and compositing.
async function mainThreadMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics')
  const ms = (name) => metrics.find((m) => m.name === name).value * 1000
  return {
    task: ms('TaskDuration'),
    work: ms('ScriptDuration') + ms('RecalcStyleDuration') + ms('LayoutDuration'),
  }
}

async function framesDuring(page, seconds) {
  return page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let frames = 0
        const end = performance.now() + ms
        const tick = () => {
          frames++
          if (performance.now() < end) requestAnimationFrame(tick)
          else resolve(frames)
        }
        requestAnimationFrame(tick)
      }),
    seconds * 1000,
  )
}

async function meterCost(page, cdp) {
  const before = await mainThreadMs(cdp)
  const frames = await framesDuring(page, meterSeconds)
  const after = await mainThreadMs(cdp)
  return { task: (after.task - before.task) / frames, work: (after.work - before.work) / frames, frames }
}

const services = await startServices('bench/.settings-dist')
const browser = await launchBrowser()
try {
  const { page } = await openUser(browser, services, 'alice', '/')
  page.on('console', (m) => m.type() === 'error' && console.error('console:', m.text()))
  await page.getByTestId('conversation-row').first().waitFor()
  await page.getByTestId('settings-button').waitFor()
  const chat = []
  const opened = []
  const loaded = []
  for (let run = 1; run <= runs; run++) {
    await page.goto(new URL('/', services.base).href)
    await page.getByTestId('conversation-row').first().waitFor()
    const [chatShown] = await timeUntil(page, '[data-testid=conversation-row]', CHAT_SHOWN)
    chat.push(chatShown)

    await page.getByTestId('settings-button').waitFor()
    const [shown, all] = await timeUntil(page, '[data-testid=settings-button]', PANELS_MOUNTED, TABS_LOADED)
    opened.push(shown)
    loaded.push(all)
    await page.keyboard.press('Escape')
    await page.getByTestId('settings-dialog').waitFor({ state: 'detached' })
    console.log(
      `run ${run}: chat page ${chatShown.toFixed(1)} ms, settings dialog ${shown.toFixed(1)} ms (loaded ${all.toFixed(1)} ms)`,
    )
  }
  console.log(`chat page opened (median of ${runs}): ${median(chat).toFixed(1)} ms`)
  console.log(
    `settings dialog opened, seven tabs mounted (median of ${runs}): ${median(opened).toFixed(1)} ms`,
  )
  console.log(`settings dialog, every tab's data loaded (median of ${runs}): ${median(loaded).toFixed(1)} ms`)

  await page.getByTestId('settings-button').click()
  // KAVRO_BENCH_NO_BLUR=1: without the overlays' backdrop blur, to tell its share of a frame.
  if (process.env.KAVRO_BENCH_NO_BLUR === '1')
    await page.addStyleTag({ content: '* { backdrop-filter: none !important; }' })
  await page.getByTestId('settings-tab-microphone').click()
  const toggle = page.getByTestId('mic-test-toggle')
  await toggle.waitFor()
  await page.waitForFunction(() => !document.querySelector('[data-testid=mic-test-toggle]').disabled)
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const idle = await meterCost(page, cdp)
  await toggle.click()
  await page.waitForFunction(
    () => Number(document.querySelector('[data-testid=mic-meter]').dataset.litBars) > 0,
  )
  const busy = await meterCost(page, cdp)
  await toggle.click()
  const f = (v) => v.toFixed(3)
  console.log(
    `microphone meter, main thread a frame: script, style and layout ${f(busy.work)} ms testing, ${f(idle.work)} ms ` +
      `stopped: ${f(busy.work - idle.work)} ms for the meter (goal: under 0.5); all tasks ${f(busy.task)} ms ` +
      `testing, ${f(idle.task)} ms stopped (${busy.frames} and ${idle.frames} frames)`,
  )
} finally {
  await browser.close()
  stopAll()
}
