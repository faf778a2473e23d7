import { parseArgs } from 'node:util'
import { DEFAULT_CONFIG } from './app.ts'
import { startDevService } from './index.ts'

function number(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined || value === '') return fallback
  const n = Number(value)
  if (!Number.isInteger(n) || n < 0) {
    console.error(`dev-service: ${name} must be a whole number, got "${value}"`)
    process.exit(2)
  }
  return n
}

function nonEmpty(value: string | undefined, fallback: string, name: string): string {
  if (value === undefined) return fallback
  if (value === '') {
    // Never echoes the value: one of these is a secret.
    console.error(`dev-service: ${name} must not be empty`)
    process.exit(2)
  }
  return value
}

function origins(list: string[] | undefined): string[] {
  const all = (list ?? []).flatMap((v) => v.split(',')).map((v) => v.trim()).filter(Boolean)
  for (const origin of all) {
    if (!/^https?:\/\/[^\s/]+$/.test(origin)) {
      console.error(`dev-service: allow-origin must be an origin such as http://192.168.1.5:5173, got "${origin}"`)
      process.exit(2)
    }
  }
  return all
}

function wsAddress(value: string | undefined, fallback: string, name: string): string {
  if (value === undefined) return fallback
  if (!/^wss?:\/\/[^\s/]+(\/\S*)?$/.test(value)) {
    console.error(`dev-service: ${name} must be a ws:// or wss:// address, got "${value}"`)
    process.exit(2)
  }
  return value
}

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'access-ttl': { type: 'string' },
    'refresh-ttl': { type: 'string' },
    'ring-timeout-ms': { type: 'string' },
    'livekit-url': { type: 'string' },
    'livekit-api-key': { type: 'string' },
    'livekit-api-secret': { type: 'string' },
    'token-secret': { type: 'string' },
    // An origin (scheme, host and port) of a browser build served elsewhere; may be repeated.
    'allow-origin': { type: 'string', multiple: true },
    // One line per request; without it the service says only that it listens (and what fails).
    verbose: { type: 'boolean', default: false },
    // Kept for the scripts that ask for the quiet service, which is now the default.
    quiet: { type: 'boolean', default: false },
  },
})

const service = await startDevService({
  port: number(values.port ?? process.env.PORT, DEFAULT_CONFIG.port, 'port'),
  accessTtlSeconds: number(values['access-ttl'] ?? process.env.ACCESS_TTL_SECONDS, DEFAULT_CONFIG.accessTtlSeconds, 'access-ttl'),
  refreshTtlSeconds: number(values['refresh-ttl'] ?? process.env.REFRESH_TTL_SECONDS, DEFAULT_CONFIG.refreshTtlSeconds, 'refresh-ttl'),
  ringTimeoutMs: number(values['ring-timeout-ms'] ?? process.env.RING_TIMEOUT_MS, DEFAULT_CONFIG.ringTimeoutMs, 'ring-timeout-ms'),
  livekitUrl: wsAddress(values['livekit-url'] ?? process.env.LIVEKIT_URL, DEFAULT_CONFIG.livekitUrl, 'livekit-url'),
  livekitApiKey: nonEmpty(values['livekit-api-key'] ?? process.env.LIVEKIT_API_KEY, DEFAULT_CONFIG.livekitApiKey, 'livekit-api-key'),
  livekitApiSecret: nonEmpty(values['livekit-api-secret'] ?? process.env.LIVEKIT_API_SECRET, DEFAULT_CONFIG.livekitApiSecret, 'livekit-api-secret'),
  allowedOrigins: origins(values['allow-origin'] ?? process.env.DEV_SERVICE_ALLOW_ORIGINS?.split(',')),
  tokenSecret: nonEmpty(values['token-secret'] ?? process.env.DEV_TOKEN_SECRET, DEFAULT_CONFIG.tokenSecret, 'token-secret'),
  log: !values.quiet && (values.verbose || process.env.DEV_SERVICE_VERBOSE === '1'),
})
console.log(`dev-service listening on ${service.url}`)

const stop = () => {
  service.close().then(() => process.exit(0))
}
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
