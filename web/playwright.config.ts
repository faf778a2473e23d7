import { defineConfig } from '@playwright/test'
import { fileURLToPath } from 'node:url'

// Ports are chosen by scripts/tests/50-browser-e2e.sh (free loopback ports); the fallbacks serve a
// manual `npm run test:e2e`.
const servicePort = Number(process.env.KAVRO_E2E_SERVICE_PORT ?? 18790)
const webPort = Number(process.env.KAVRO_E2E_WEB_PORT ?? 14173)
const service = `http://127.0.0.1:${servicePort}`
const devServiceDir = fileURLToPath(new URL('../testing/dev-service', import.meta.url))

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
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
  metadata: { service },
  webServer: [
    {
      command: `npm start --silent -- --port ${servicePort}`,
      cwd: devServiceDir,
      url: `${service}/health`,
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
