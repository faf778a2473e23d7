import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { chrome102Colors } from './build-tools/chrome102-colors.ts'
import { chrome102Layers, chrome102Targets } from './build-tools/chrome102-layers.ts'
import { firstPageStyles } from './build-tools/first-page-styles.ts'
import { programVersion } from './build-tools/programVersion.ts'
import { rnnoiseAssets } from './build-tools/rnnoise-assets.ts'

// Class merges kept across starts hold only for the merger's version that made them (ui/lib/classMerge.ts).
const classMerger = JSON.parse(
  readFileSync(new URL('./node_modules/tailwind-merge/package.json', import.meta.url), 'utf8'),
).version as string

// The desktop web view is Chromium 102: every modern colour function Tailwind emits has to be
// lowered, and the JS output must not rely on newer syntax.
export default defineConfig({
  // The colour lowering reads the plain theme selectors, so it runs before the layers are flattened;
  // the first page's stylesheet is taken from the flattened one. Its view: the sign-in page, the
  // route that says so (firstPageStyles in core/router.ts).
  plugins: [
    vue(),
    tailwindcss(),
    chrome102Colors(),
    chrome102Layers(),
    firstPageStyles(/[\\/]core[\\/]pages[\\/]LoginPage\.vue$/),
    rnnoiseAssets(),
  ],
  define: {
    __KAVRO_VERSION__: JSON.stringify(programVersion()),
    __KAVRO_CLASS_MERGER__: JSON.stringify(classMerger),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('.', import.meta.url)) },
  },
  css: {
    transformer: 'lightningcss',
    lightningcss: { targets: chrome102Targets },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'chrome102',
    cssTarget: 'chrome102',
    // Naive UI alone is larger than the default warning limit; the report script measures sizes.
    chunkSizeWarningLimit: 1200,
    // The browser tests also build a page of kit fixtures (e2e/kit), never part of dist/.
    ...(process.env.KAVRO_E2E_KIT === '1'
      ? {
          rolldownOptions: {
            input: {
              main: 'index.html',
              kit: 'e2e/kit/index.html',
              naive: 'e2e/kit/naive.html',
              naiveLate: 'e2e/kit/naive-late.html',
              thread: 'e2e/kit/thread.html',
              stickers: 'e2e/kit/stickers.html',
              noise: 'e2e/kit/noise.html',
              callroom: 'e2e/kit/callroom.html',
              voiceroom: 'e2e/kit/voiceroom.html',
              share: 'e2e/kit/share.html',
            },
          },
        }
      : {}),
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: false },
  // The browser tests also open the preview under a name that is not loopback's (no secure context).
  ...(process.env.KAVRO_E2E_KIT === '1' ? { preview: { allowedHosts: ['kavro-lan.test'] } } : {}),
  test: {
    environment: 'happy-dom',
    restoreMocks: true,
    setupFiles: ['tests/setup/patientWaits.ts'],
    // Time-outs guard against a hang, never measure speed: on a loaded machine (CI runs these tests
    // beside compilers and browsers) a view's first transform inside a test outlasted 15 s.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Workers as threads, not child processes: the unit project takes a quarter less processor
    // time (measured 258 s against 340 s on two cores), most of it each file's start-up.
    pool: 'threads',
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: [
            'core/**/*.test.ts',
            'messenger/**/*.test.ts',
            'calls/**/*.test.ts',
            'communities/**/*.test.ts',
            'settings/**/*.test.ts',
            'ui/**/*.test.ts',
            'build-tools/**/*.test.ts',
          ],
          benchmark: { include: ['bench/**/*.bench.ts'] },
        },
      },
      {
        // Over real HTTP and WebSocket against the development service on a free loopback port.
        extends: true,
        test: {
          name: 'integration',
          include: ['tests/integration/**/*.test.ts'],
          globalSetup: ['tests/integration/globalSetup.ts'],
          fileParallelism: false,
        },
      },
    ],
  },
})
