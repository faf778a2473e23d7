import { randomBytes } from 'node:crypto'
import { fileURLToPath } from 'node:url'

// Ports are chosen by scripts/tests/45-media-room.sh (free loopback ports); the fallbacks serve a
// manual `npm test`.
export const ROOM_PORT = Number(process.env.KAVRO_E2E_ROOM_PORT ?? 17880)
export const SERVICE_PORT = Number(process.env.KAVRO_E2E_SERVICE_PORT ?? 18791)
export const PAGE_PORT = Number(process.env.KAVRO_E2E_PAGE_PORT ?? 14180)

export const ROOM_URL = `ws://127.0.0.1:${ROOM_PORT}`
export const ROOM_HTTP = `http://127.0.0.1:${ROOM_PORT}`
export const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`
export const PAGE_URL = `http://127.0.0.1:${PAGE_PORT}`

// A pair of this run only, given to the media room and the development service alike: the tests
// sign their own tokens with it, and a default left in either would make them disagree.
// The config is loaded again in every worker, so the pair travels in the environment.
process.env.KAVRO_E2E_API_KEY ??= `e2e-${randomBytes(4).toString('hex')}`
process.env.KAVRO_E2E_API_SECRET ??= randomBytes(32).toString('base64url')
export const API_KEY = process.env.KAVRO_E2E_API_KEY
export const API_SECRET = process.env.KAVRO_E2E_API_SECRET

export const SPEECH_WAV = fileURLToPath(new URL('../.speech/speech.wav', import.meta.url))
