// Serves and emits the noise suppressor's files at the root of the application's origin:
// "RNNoiseWorklet.js" (the RNNoise package's emscripten glue followed by our worklet),
// "DenoiserWorklet.js" (the name the processor library asks for; it only imports the former) and
// "rnnoise.wasm" (the package's binary, which the library fetches and hands to the worklet).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

const require = createRequire(import.meta.url)
const packageDir = () => require.resolve('@jitsi/rnnoise-wasm/package.json').replace(/package\.json$/, '')
const WORKLET_SOURCE = fileURLToPath(new URL('../core/calls/rnnoise/denoiserWorklet.js', import.meta.url))
const GLUE_EXPORT = /\nexport default createRNNWasmModule;\s*$/

/** The worklet as one classic module: the glue's export is dropped, its factory stays in scope. */
export function rnnoiseWorkletSource(): string {
  const glue = readFileSync(`${packageDir()}dist/rnnoise.js`, 'utf8')
  if (!GLUE_EXPORT.test(glue)) throw new Error('rnnoise-wasm glue has an unexpected shape')
  return `${glue.replace(GLUE_EXPORT, '\n')}\n${readFileSync(WORKLET_SOURCE, 'utf8')}`
}

export function rnnoiseWasm(): Buffer {
  return readFileSync(`${packageDir()}dist/rnnoise.wasm`)
}

export function rnnoiseAssetFiles(): Record<string, { type: string; body: string | Uint8Array }> {
  return {
    'RNNoiseWorklet.js': { type: 'text/javascript', body: rnnoiseWorkletSource() },
    'DenoiserWorklet.js': { type: 'text/javascript', body: "import './RNNoiseWorklet.js'\n" },
    'rnnoise.wasm': { type: 'application/wasm', body: rnnoiseWasm() },
  }
}

export function rnnoiseAssets(): Plugin {
  return {
    name: 'kavro-rnnoise-assets',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? '').split('?')[0].replace(/^\//, '')
        const file = rnnoiseAssetFiles()[name]
        if (!file) return next()
        res.setHeader('Content-Type', file.type)
        res.end(file.body)
      })
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(rnnoiseAssetFiles()))
        this.emitFile({ type: 'asset', fileName, source: file.body })
    },
  }
}
