import { defineConfig } from '@playwright/test'
import { fileURLToPath } from 'node:url'
import { API_KEY, API_SECRET, PAGE_PORT, PAGE_URL, ROOM_PORT, ROOM_URL, SERVICE_PORT, SPEECH_WAV } from './lib/settings.ts'

const dir = (path: string) => fileURLToPath(new URL(path, import.meta.url))
// Each server is given the pair under its own names.
const roomKeys = { MEDIA_ROOM_API_KEY: API_KEY, MEDIA_ROOM_API_SECRET: API_SECRET }
const serviceKeys = { LIVEKIT_API_KEY: API_KEY, LIVEKIT_API_SECRET: API_SECRET }
const stop = { signal: 'SIGTERM' as const, timeout: 5000 }

export default defineConfig({
  testDir: 'tests',
  globalSetup: './lib/global-setup.ts',
  timeout: 60_000,
  expect: { timeout: 15_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [['list']],
  use: {
    baseURL: PAGE_URL,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--autoplay-policy=no-user-gesture-required',
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        // Candidates on loopback too: where loopback is the only interface (a network namespace of its own).
        '--allow-loopback-in-peer-connection',
        `--use-file-for-fake-audio-capture=${SPEECH_WAV}`,
      ],
    },
  },
  webServer: [
    {
      name: 'media-room',
      // Only rooms opened through the control API can be joined: a token for another room is refused.
      command: `npm start --silent -- --port ${ROOM_PORT} --no-auto-create`,
      cwd: dir('..'),
      env: roomKeys,
      wait: { stdout: /media-room listening on http:\/\/127\.0\.0\.1:\d+/ },
      stdout: 'pipe',
      gracefulShutdown: stop,
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      name: 'dev-service',
      command: `npm start --silent -- --quiet --port ${SERVICE_PORT} --livekit-url ${ROOM_URL}`,
      cwd: dir('../../dev-service'),
      env: serviceKeys,
      wait: { stdout: /dev-service listening on/ },
      gracefulShutdown: stop,
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      name: 'page',
      command: `node page/serve.mjs --port ${PAGE_PORT}`,
      cwd: dir('.'),
      wait: { stdout: /harness page on/ },
      gracefulShutdown: stop,
      reuseExistingServer: false,
      timeout: 60_000,
    },
  ],
})
