import { parseArgs } from 'node:util'
import { DEFAULT_CONFIG } from './config.ts'
import { startMediaRoom } from './server.ts'

function whole(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined || value === '') return fallback
  const n = Number(value)
  if (!Number.isInteger(n) || n < 0 || n > 65535 * 1000) {
    console.error(`media-room: ${name} must be a whole number, got "${value}"`)
    process.exit(2)
  }
  return n
}

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'api-key': { type: 'string' },
    'api-secret': { type: 'string' },
    'no-auto-create': { type: 'boolean', default: false },
    'departure-timeout-ms': { type: 'string' },
    quiet: { type: 'boolean', default: false },
    'ice-servers': { type: 'string' },
    'subscriber-primary': { type: 'boolean', default: false },
    'webhook-url': { type: 'string' },
  },
})

const env = process.env

/** "stun:host:port,turn:…": each URL must name a STUN or TURN server. */
function iceServers(value: string | undefined): string[] {
  if (value === undefined || value.trim() === '') return []
  const urls = value.split(',').map((u) => u.trim()).filter(Boolean)
  const bad = urls.find((u) => !/^(stun|stuns|turn|turns):[^\s]+$/.test(u))
  if (bad !== undefined) {
    console.error(`media-room: ice-servers must be stun: or turn: URLs separated by commas, got "${bad}"`)
    process.exit(2)
  }
  return urls
}

const room = await startMediaRoom({
  port: whole(values.port ?? env.MEDIA_ROOM_PORT, DEFAULT_CONFIG.port, 'port'),
  apiKey: values['api-key'] ?? env.MEDIA_ROOM_API_KEY ?? DEFAULT_CONFIG.apiKey,
  apiSecret: values['api-secret'] ?? env.MEDIA_ROOM_API_SECRET ?? DEFAULT_CONFIG.apiSecret,
  autoCreate: !values['no-auto-create'] && env.MEDIA_ROOM_AUTO_CREATE !== '0',
  departureTimeoutMs: whole(values['departure-timeout-ms'], DEFAULT_CONFIG.departureTimeoutMs, 'departure-timeout-ms'),
  log: !values.quiet && env.MEDIA_ROOM_QUIET !== '1',
  iceServers: iceServers(values['ice-servers'] ?? env.MEDIA_ROOM_ICE_SERVERS),
  subscriberPrimary: values['subscriber-primary'] || env.MEDIA_ROOM_SUBSCRIBER_PRIMARY === '1',
  webhookUrl: values['webhook-url'] ?? env.MEDIA_ROOM_WEBHOOK_URL ?? '',
})
console.log(`media-room listening on ${room.url}`)

let stopping = false
const stop = () => {
  if (stopping) return
  stopping = true
  room.close().then(
    () => process.exit(0),
    () => process.exit(1),
  )
}
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
