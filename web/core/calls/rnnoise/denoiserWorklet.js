/* global AudioWorkletProcessor, registerProcessor, sampleRate, createRNNWasmModule */
// The RNNoise audio worklet of the call microphone. The build puts it behind the package's
// emscripten glue (createRNNWasmModule) into "/RNNoiseWorklet.js"; the processor library loads it
// through "/DenoiserWorklet.js" and hands it the bytes of "/rnnoise.wasm". RNNoise works on frames
// of 480 samples at 48 kHz in the 16-bit range; other context rates are resampled linearly around
// it. Until the module is ready, and while switched off, frames pass through unchanged, so the
// delay stays the same either way. Nothing is allocated on the audio path.

const RNNOISE_RATE = 48000
const FRAME = 480
const SAMPLE_SCALE = 32768
const QUANTUM = 128

/** A fixed ring of samples. */
class SampleRing {
  constructor(capacity) {
    this.data = new Float32Array(capacity)
    this.start = 0
    this.size = 0
  }
  push(value) {
    if (this.size === this.data.length) return
    this.data[(this.start + this.size) % this.data.length] = value
    this.size++
  }
  shift() {
    const value = this.data[this.start]
    this.start = (this.start + 1) % this.data.length
    this.size--
    return value
  }
}

/** Streaming linear interpolation from one rate to another; `push` feeds the converted samples on. */
class LinearResampler {
  constructor(from, to, sink) {
    this.step = from / to
    this.pos = -1
    this.prev = 0
    this.sink = sink
  }
  process(input, count) {
    if (this.step === 1) {
      for (let i = 0; i < count; i++) this.sink.push(input[i])
      return
    }
    let pos = this.pos
    while (pos < count - 1) {
      const i = Math.floor(pos)
      const frac = pos - i
      const a = i < 0 ? this.prev : input[i]
      const b = input[i + 1]
      this.sink.push(a + (b - a) * frac)
      pos += this.step
    }
    this.pos = pos - count
    this.prev = input[count - 1]
  }
}

class DenoiserWorklet extends AudioWorkletProcessor {
  constructor(options) {
    super()
    const opts = (options && options.processorOptions) || {}
    this.enabled = true
    this.alive = true
    this.rnnoise = null
    const ratio = sampleRate / RNNOISE_RATE
    this.in48 = new SampleRing(FRAME * 4)
    this.out = new SampleRing(Math.ceil(FRAME * 4 * ratio) + QUANTUM * 4)
    this.down = new LinearResampler(sampleRate, RNNOISE_RATE, this.in48)
    this.up = new LinearResampler(RNNOISE_RATE, sampleRate, this.out)
    this.frameIn = new Float32Array(FRAME)
    this.frameOut = new Float32Array(FRAME)
    // One frame of delay, and a render quantum to spare, so the output never runs dry.
    const prefill = Math.ceil(FRAME * ratio) + QUANTUM
    for (let i = 0; i < prefill; i++) this.out.push(0)
    this.port.onmessage = (event) => {
      const data = event.data || {}
      if (data.message === 'SET_ENABLED') this.enabled = !!data.enable
      else if (data.message === 'DESTROY') this.destroy()
    }
    if (opts.rnnoiseBuffer) {
      createRNNWasmModule({ wasmBinary: opts.rnnoiseBuffer })
        .then((module) => this.start(module))
        .catch((error) => this.port.postMessage({ message: 'ERROR', error: String(error) }))
    }
  }

  start(module) {
    if (!this.alive) return
    const state = module._rnnoise_create(0)
    const inPtr = module._malloc(FRAME * 4)
    const outPtr = module._malloc(FRAME * 4)
    if (!state || !inPtr || !outPtr) {
      this.port.postMessage({ message: 'ERROR', error: 'rnnoise could not be created' })
      return
    }
    this.rnnoise = { module, state, inPtr, outPtr }
    this.port.postMessage({ message: 'READY' })
  }

  destroy() {
    this.alive = false
    const r = this.rnnoise
    this.rnnoise = null
    if (!r) return
    r.module._rnnoise_destroy(r.state)
    r.module._free(r.inPtr)
    r.module._free(r.outPtr)
  }

  runFrame() {
    const frameIn = this.frameIn
    const frameOut = this.frameOut
    for (let i = 0; i < FRAME; i++) frameIn[i] = this.in48.shift()
    const r = this.rnnoise
    if (r && this.enabled) {
      const heap = r.module.HEAPF32
      const inAt = r.inPtr >> 2
      const outAt = r.outPtr >> 2
      for (let i = 0; i < FRAME; i++) heap[inAt + i] = frameIn[i] * SAMPLE_SCALE
      r.module._rnnoise_process_frame(r.state, r.outPtr, r.inPtr)
      for (let i = 0; i < FRAME; i++) frameOut[i] = heap[outAt + i] / SAMPLE_SCALE
      this.up.process(frameOut, FRAME)
    } else {
      this.up.process(frameIn, FRAME)
    }
  }

  process(inputs, outputs) {
    if (!this.alive) return false
    const input = inputs[0] && inputs[0][0]
    const output = outputs[0]
    if (!output || output.length === 0) return true
    const length = output[0].length
    if (input) {
      this.down.process(input, input.length)
      while (this.in48.size >= FRAME) this.runFrame()
    }
    const first = output[0]
    for (let i = 0; i < length; i++) first[i] = this.out.size > 0 ? this.out.shift() : 0
    for (let c = 1; c < output.length; c++) output[c].set(first)
    return true
  }
}

registerProcessor('DenoiserWorklet', DenoiserWorklet)
