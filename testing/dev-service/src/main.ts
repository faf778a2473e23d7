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

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'access-ttl': { type: 'string' },
    'refresh-ttl': { type: 'string' },
    'ring-timeout-ms': { type: 'string' },
    quiet: { type: 'boolean', default: false },
  },
})

const service = await startDevService({
  port: number(values.port ?? process.env.PORT, DEFAULT_CONFIG.port, 'port'),
  accessTtlSeconds: number(values['access-ttl'] ?? process.env.ACCESS_TTL_SECONDS, DEFAULT_CONFIG.accessTtlSeconds, 'access-ttl'),
  refreshTtlSeconds: number(values['refresh-ttl'] ?? process.env.REFRESH_TTL_SECONDS, DEFAULT_CONFIG.refreshTtlSeconds, 'refresh-ttl'),
  ringTimeoutMs: number(values['ring-timeout-ms'] ?? process.env.RING_TIMEOUT_MS, DEFAULT_CONFIG.ringTimeoutMs, 'ring-timeout-ms'),
  log: !values.quiet && process.env.DEV_SERVICE_QUIET !== '1',
})
console.log(`dev-service listening on ${service.url}`)

const stop = () => {
  service.close().then(() => process.exit(0))
}
process.on('SIGINT', stop)
process.on('SIGTERM', stop)
