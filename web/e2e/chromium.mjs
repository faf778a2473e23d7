// Debian's Chromium as the browser suites and the benchmarks start it: headless, quiet towards the
// network, and (for the media tests) with a fake camera, screen and a microphone that plays speech
// made by espeak-ng, all granted without asking.
import { execFileSync } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

export const CHROMIUM = '/usr/bin/chromium'

export const BASE_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/** A name the browser resolves to loopback while its pages there are no secure context. */
export const INSECURE_HOST = 'kavro-lan.test'
/** Chromium's own resolver maps the name; nothing of the machine's is changed. */
export const INSECURE_HOST_ARGS = [...BASE_ARGS, `--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`]

/** A WAV of the text spoken in Russian (espeak-ng), in a new temporary folder. */
export function speechWav(text, { speed = 170, wordGap = 0 } = {}) {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'kavro-speech-')), 'speech.wav')
  const gap = wordGap > 0 ? ['-g', String(wordGap)] : []
  execFileSync('espeak-ng', ['-v', 'ru', '-s', String(speed), ...gap, '-w', file, text])
  return file
}

/** Fake camera, screen and microphone (the WAV, when given); sound may start without a gesture. */
export function mediaArgs(speech) {
  return [
    ...BASE_ARGS,
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    // Candidates on loopback too: where loopback is the only interface (a network namespace of its own).
    '--allow-loopback-in-peer-connection',
    '--auto-select-desktop-capture-source=Entire screen',
    ...(speech ? [`--use-file-for-fake-audio-capture=${speech}`] : []),
  ]
}
