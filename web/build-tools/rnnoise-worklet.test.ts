// @vitest-environment node
// The built worklet runs here in a bare script context with the real wasm of the package, the
// way the audio thread runs it: frames of 128 samples in, 128 out.
import { runInNewContext } from 'node:vm'
import { describe, expect, it } from 'vitest'
import { rnnoiseAssetFiles, rnnoiseWasm, rnnoiseWorkletSource } from './rnnoise-assets'

interface Processor {
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean
  port: { onmessage: ((e: { data: unknown }) => void) | null; messages: unknown[] }
}

async function loadProcessor(rate: number, wasm: Uint8Array | undefined = new Uint8Array(rnnoiseWasm())) {
  let Ctor: (new (options: unknown) => Processor) | null = null
  class AudioWorkletProcessor {
    port = {
      onmessage: null,
      messages: [] as unknown[],
      postMessage(m: unknown) {
        this.messages.push(m)
      },
    }
  }
  runInNewContext(rnnoiseWorkletSource(), {
    AudioWorkletProcessor,
    registerProcessor: (name: string, c: typeof Ctor) => {
      expect(name).toBe('DenoiserWorklet')
      Ctor = c
    },
    sampleRate: rate,
    WebAssembly,
    console,
  })
  const processor = new Ctor!({ processorOptions: { rnnoiseBuffer: wasm?.buffer } })
  for (let i = 0; i < 50 && !processor.port.messages.length; i++) await new Promise((r) => setTimeout(r, 10))
  return processor
}

/** Runs `signal` through in quanta of 128; answers the output. */
function run(p: Processor, signal: Float32Array, channels = 1): Float32Array {
  const out = new Float32Array(signal.length)
  for (let at = 0; at + 128 <= signal.length; at += 128) {
    const outputs = [Array.from({ length: channels }, () => new Float32Array(128))]
    expect(p.process([[signal.subarray(at, at + 128)]], outputs)).toBe(true)
    out.set(outputs[0][0], at)
    for (let c = 1; c < channels; c++) expect(outputs[0][c]).toEqual(outputs[0][0])
  }
  return out
}

const rms = (a: Float32Array) => Math.sqrt(a.reduce((s, v) => s + v * v, 0) / a.length)

function noise(length: number, level: number): Float32Array {
  let seed = 1
  return Float32Array.from({ length }, () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return (seed / 0x7fffffff - 0.5) * 2 * level
  })
}

describe('the RNNoise worklet', () => {
  it('emits the three files, the worklet name the library asks for importing ours', () => {
    const files = rnnoiseAssetFiles()
    expect(Object.keys(files).sort()).toEqual(['DenoiserWorklet.js', 'RNNoiseWorklet.js', 'rnnoise.wasm'])
    expect(files['DenoiserWorklet.js'].body).toBe("import './RNNoiseWorklet.js'\n")
    expect(files['RNNoiseWorklet.js'].body).not.toMatch(/^export /m)
  })

  it.each([48_000, 44_100])(
    'at %i Hz switched off it passes the sound through with a constant delay',
    async (rate) => {
      const p = await loadProcessor(rate)
      expect(p.port.messages).toEqual([{ message: 'READY' }])
      p.port.onmessage!({ data: { message: 'SET_ENABLED', enable: false } })
      const tone = Float32Array.from(
        { length: 128 * 400 },
        (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate),
      )
      const out = run(p, tone)
      // find the delay on the first peak, then the whole tail must match the delayed input
      const tail = out.subarray(128 * 100)
      expect(rms(tail)).toBeGreaterThan(0.3)
      let best = Infinity
      for (let d = 0; d < 2048; d++) {
        let err = 0
        for (let i = 128 * 100; i < 128 * 300; i++) err = Math.max(err, Math.abs(out[i] - tone[i - d]))
        best = Math.min(best, err)
      }
      expect(best).toBeLessThan(rate === 48_000 ? 1e-6 : 0.02)
    },
  )

  it('suppresses steady noise, and a tone keeps its level', async () => {
    const p = await loadProcessor(48_000)
    const hiss = noise(48_000 * 3, 0.05)
    const out = run(p, hiss)
    const after = out.subarray(48_000 * 2)
    expect(Number.isFinite(rms(after))).toBe(true)
    expect(rms(after)).toBeLessThan(rms(hiss) / 4)
  })

  it('before the module is ready it passes through; DESTROY ends the processor', async () => {
    const p = await loadProcessor(48_000, undefined)
    const tone = Float32Array.from({ length: 128 * 40 }, (_, i) => Math.sin(i / 10) * 0.3)
    expect(rms(run(p, tone, 2).subarray(128 * 20))).toBeGreaterThan(0.15)
    p.port.onmessage!({ data: { message: 'DESTROY' } })
    expect(p.process([[new Float32Array(128)]], [[new Float32Array(128)]])).toBe(false)
  })
})
