import { defineConfig } from '@playwright/test'
import { randomBytes } from 'node:crypto'
import { fileURLToPath } from 'node:url'
import { BASE_ARGS, CHROMIUM, INSECURE_HOST } from './e2e/chromium.mjs'

// Ports are chosen by scripts/tests/50-browser-e2e.sh (free loopback ports); the fallbacks serve a
// manual `npm run test:e2e`.
const servicePort = Number(process.env.KAVRO_E2E_SERVICE_PORT ?? 18790)
const webPort = Number(process.env.KAVRO_E2E_WEB_PORT ?? 14173)
const roomPort = Number(process.env.KAVRO_E2E_ROOM_PORT ?? 17881)
const service = `http://127.0.0.1:${servicePort}`
// The same preview under a name that is not loopback's: a page there is no secure context, as a
// browser build served over plain HTTP from another address (e2e/insecure-origin.spec.ts).
const insecureOrigin = `http://${INSECURE_HOST}:${webPort}`
const devServiceDir = fileURLToPath(new URL('../testing/dev-service', import.meta.url))
const mediaRoomDir = fileURLToPath(new URL('../testing/media-room', import.meta.url))
// The media room and the service share a key pair made for this run, so a default left in either
// makes the calls' tokens fail. The config is loaded again in every worker: the pair travels in the
// environment.
process.env.KAVRO_E2E_API_KEY ??= `e2e-${randomBytes(4).toString('hex')}`
process.env.KAVRO_E2E_API_SECRET ??= randomBytes(32).toString('base64url')
const apiKey = process.env.KAVRO_E2E_API_KEY
const apiSecret = process.env.KAVRO_E2E_API_SECRET
const stop = { signal: 'SIGTERM' as const, timeout: 5000 }

export default defineConfig({
  testDir: 'e2e',
  timeout: 30_000,
  expect: { timeout: 10_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [['list']],
  use: {
    baseURL: `http://127.0.0.1:${webPort}`,
    locale: 'ru-RU',
    viewport: { width: 1200, height: 750 },
    launchOptions: {
      executablePath: CHROMIUM,
      args: BASE_ARGS,
    },
  },
  metadata: { service, mediaRoom: `http://127.0.0.1:${roomPort}` },
  webServer: [
    {
      // The calls' room server: the service's voice tokens name it.
      // It tells the service who leaves a room, as a media server tells the real one.
      command: `npm start --silent -- --quiet --port ${roomPort} --webhook-url ${service}/__control/media-room/webhook`,
      cwd: mediaRoomDir,
      env: { MEDIA_ROOM_API_KEY: apiKey, MEDIA_ROOM_API_SECRET: apiSecret },
      wait: { stdout: /media-room listening on http:\/\/127\.0\.0\.1:\d+/ },
      gracefulShutdown: stop,
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      command:
        `npm start --silent -- --port ${servicePort} --livekit-url ws://127.0.0.1:${roomPort} ` +
        `--livekit-api-key ${apiKey} --allow-origin ${insecureOrigin}`,
      cwd: devServiceDir,
      // the secret through the environment, out of the process list
      env: { LIVEKIT_API_SECRET: apiSecret },
      url: `${service}/health`,
      gracefulShutdown: stop,
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      command: `npx vite build --outDir e2e/.dist --emptyOutDir --logLevel warn && npx vite preview --outDir e2e/.dist --host 127.0.0.1 --port ${webPort} --strictPort`,
      url: `http://127.0.0.1:${webPort}/login`,
      reuseExistingServer: false,
      timeout: 120_000,
      env: {
        KAVRO_E2E_KIT: '1',
        VITE_AUTH_SERVICE_BASE_URL: service,
        VITE_CHAT_SERVICE_BASE_URL: `${service}/api`,
        VITE_COMMUNITY_SERVICE_BASE_URL: service,
        VITE_CONNECTIVITY_PROBE_SITES: `${service}/__probe/a,${service}/__probe/b`,
      },
    },
  ],
})
