import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { fileURLToPath } from 'node:url'
import { after, before } from 'node:test'
import { chromium, type Browser, type LaunchOptions, type Page } from '@playwright/test'
import { build } from 'esbuild'
import { startMediaRoom, type MediaRoom } from '../../src/index.ts'

const here = fileURLToPath(new URL('.', import.meta.url))

/** The test page with the room client bundled in, served on loopback. */
export async function servePage(): Promise<{ url: string; close(): Promise<void> }> {
  const out = await build({
    entryPoints: [`${here}../page/main.ts`],
    bundle: true,
    write: false,
    format: 'esm',
    target: 'chrome120',
    logLevel: 'silent',
  })
  const js = out.outputFiles[0]!.text
  const html = '<!doctype html><meta charset="utf-8"><title>room probe</title><script type="module" src="/main.js"></script>'
  const server = http.createServer((req, res) => {
    if (req.url === '/main.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' })
      res.end(js)
    } else {
      res.writeHead(200, { 'content-type': 'text/html' })
      res.end(html)
    }
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r))
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    close: () => new Promise<void>((r) => server.close(() => r())),
  }
}

/** Debian's Chromium with fake camera and microphone (a tone and a test pattern unless told otherwise). */
export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch(browserOptions(extraArgs))
}

export function browserOptions(extraArgs: string[] = []): LaunchOptions {
  return {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      '--autoplay-policy=no-user-gesture-required',
      // Candidates on loopback too: where loopback is the only interface (a network namespace of its own).
      '--allow-loopback-in-peer-connection',
      ...extraArgs,
    ],
  }
}

/** One browser and the probe page for a whole test file: started before its tests, closed after. */
export function fileBrowser(): { browser(): Browser; pageUrl(): string } {
  let browser: Browser | undefined
  let page: { url: string; close(): Promise<void> } | undefined
  before(async () => {
    browser = await launchBrowser()
    page = await servePage()
  })
  after(async () => {
    await browser?.close()
    await page?.close()
  })
  return { browser: () => browser!, pageUrl: () => page!.url }
}

/** A media room on a free port, quiet, with the client's address for it. */
export async function roomServer(o: Parameters<typeof startMediaRoom>[0] = {}): Promise<{ room: MediaRoom; ws: string }> {
  const room = await startMediaRoom({ port: 0, log: false, ...o })
  return { room, ws: room.url.replace('http://', 'ws://') }
}

export async function openProbe(browser: Browser, url: string): Promise<Page> {
  const context = await browser.newContext()
  // tsx keeps function names with a helper that the page does not have.
  await context.addInitScript('window.__name = (f) => f')
  const page = await context.newPage()
  await page.goto(url)
  await page.waitForFunction(() => 'probe' in window)
  return page
}
