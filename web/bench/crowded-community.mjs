#!/usr/bin/env node
// A crowded community in Debian's Chromium against the development service: 5,000 channels, 20,000
// members, or both (`community/crowd` of the service). While the community page loads and its
// members panel opens, a DevTools round trip (Runtime.evaluate of a constant over CDP, answered on
// the page's main thread) is sent every 20 ms; the bench prints the round trips' median, 95th
// percentile and maximum over the load, the time to the first channel row and to the members
// panel's count, and how many rows the page drew.
//   node bench/crowded-community.mjs [seconds of load watched]
import { control, launchBrowser, median, openUser, startServices, stopAll } from './call-lib.mjs'

const watchSeconds = Number(process.argv[2] ?? 8)
// Each case: its name, the crowd, and how many of the members are in the voice channel.
const CASES = [
  ['20,000 members', { members: 20_000 }, 0],
  ['20,000 members, 2,000 of them in the voice channel', { members: 20_000 }, 2_000],
  ['5,000 channels', { channels: 5_000 }, 0],
  ['5,000 channels and 20,000 members', { channels: 5_000, members: 20_000 }, 0],
]
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]

async function roundTrips(cdp, until) {
  const times = []
  while (Date.now() < until) {
    const sent = performance.now()
    await cdp.send('Runtime.evaluate', { expression: '1', returnByValue: true })
    times.push(performance.now() - sent)
    await new Promise((r) => setTimeout(r, 20))
  }
  return times
}

const services = await startServices('bench/.crowd-dist')
const browser = await launchBrowser()
try {
  for (const [name, crowd, speaking] of CASES) {
    await control(services.service, 'reset')
    await control(services.service, 'community/crowd', { community_id: '1', ...crowd })
    const voice = Array.from({ length: speaking }, (_, i) => `user-crowd-${i + 1}`)
    if (speaking) await control(services.service, 'voice', { channel_id: '3', user_ids: voice })
    const { page } = await openUser(browser, services, 'alice', '/c')
    const community = page
      .getByTestId('community-row')
      .and(page.getByLabel('KAVRO Community', { exact: true }))
    await community.waitFor()
    // the measured load: the community opened from the sidebar, as a person does, then its members
    const cdp = await page.context().newCDPSession(page)
    const started = Date.now()
    const trips = roundTrips(cdp, started + watchSeconds * 1000)
    await community.click()
    await page.getByTestId('channel-row').first().waitFor({ timeout: 60_000 })
    const firstRow = Date.now() - started
    await page.getByTestId('toggle-members').click()
    const count = String(2 + (crowd.members ?? 0))
    await page.waitForFunction(
      (n) => document.querySelector('[data-testid=members-count]')?.textContent?.trim() === n,
      count,
      { timeout: 60_000 },
    )
    const counted = Date.now() - started
    const times = await trips
    const drawn = await page.evaluate(() => ({
      channels: document.querySelectorAll('[data-testid=channel-row]').length,
      members: document.querySelectorAll('[data-testid=community-member]').length,
      voice: document.querySelectorAll('[data-testid=voice-participant]').length,
      elements: document.querySelectorAll('*').length,
    }))
    const f = (ms) => `${ms.toFixed(1)} ms`
    console.log(
      `${name}: first channel row ${firstRow} ms, members counted ${counted} ms; DevTools round trip ` +
        `over ${watchSeconds} s (${times.length}): median ${f(median(times))}, 95 % ${f(quantile(times, 0.95))}, ` +
        `max ${f(Math.max(...times))}; drawn ${drawn.channels} channel rows, ${drawn.members} member rows, ` +
        `${drawn.voice} voice rows, ` +
        `${drawn.elements} elements`,
    )
    await page.context().close()
  }
} finally {
  await browser.close()
  stopAll()
}
