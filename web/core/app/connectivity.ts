import { ref } from 'vue'
import { chatServiceBaseUrl, connectivityProbeSites } from '../config'

export type ConnectivityState = 'ok' | 'service_down' | 'vpn' | 'no_network'

export const CHECK_INTERVAL_MS = 10_000
export const PROBE_TIMEOUT_MS = 8_000
export const FAILURE_THRESHOLD = 1

export const connectivityState = ref<ConnectivityState>('ok')

/** "/health" at the root of the chat service's host (in place of its "/api" part). */
export function healthUrl(base = chatServiceBaseUrl): string {
  return `${new URL(base).origin}/health`
}

async function probe(url: string, init: RequestInit): Promise<Response | null> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS)
  try {
    return await fetch(url, { ...init, method: 'HEAD', cache: 'no-store', signal: controller.signal })
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}

async function healthProbe(): Promise<'up' | 'degraded' | 'down'> {
  const res = await probe(healthUrl(), {})
  if (!res) return 'down'
  return res.status >= 500 ? 'degraded' : 'up'
}

const siteReachable = async (url: string | undefined) =>
  url ? (await probe(url, { mode: 'no-cors' })) !== null : false

async function diagnose(): Promise<ConnectivityState> {
  const health = await healthProbe()
  if (health === 'up') return 'ok'
  if (health === 'degraded') return 'service_down'
  if (typeof navigator !== 'undefined' && navigator.onLine === false) return 'no_network'
  const [first, second] = await Promise.all([
    siteReachable(connectivityProbeSites[0]),
    siteReachable(connectivityProbeSites[1]),
  ])
  if (first) return 'service_down'
  if (second) return 'vpn'
  return 'no_network'
}

let running = false
let timer: ReturnType<typeof setInterval> | null = null
let failures = 0
// Checks may overlap (a slow one is still running at the next tick); only the newest one's
// result is shown, so a stale answer never overwrites a fresher one.
let latestCheck = 0

function show(result: ConnectivityState): void {
  if (result === 'ok') {
    failures = 0
    connectivityState.value = 'ok'
    return
  }
  failures += 1
  if (failures >= FAILURE_THRESHOLD) connectivityState.value = result
}

export async function checkConnectivity(): Promise<ConnectivityState> {
  const mine = ++latestCheck
  const result = await diagnose()
  if (mine === latestCheck) show(result)
  return result
}

const onOffline = () => {
  latestCheck++ // a check still running must not undo this
  failures = FAILURE_THRESHOLD
  connectivityState.value = 'no_network'
}
const onOnline = () => {
  failures = 0
  void checkConnectivity()
}

export function startConnectivityMonitor(): void {
  if (running) return
  running = true
  window.addEventListener('online', onOnline)
  window.addEventListener('offline', onOffline)
  void checkConnectivity()
  timer = setInterval(() => void checkConnectivity(), CHECK_INTERVAL_MS)
}

export function stopConnectivityMonitor(): void {
  running = false
  window.removeEventListener('online', onOnline)
  window.removeEventListener('offline', onOffline)
  if (timer !== null) clearInterval(timer)
  timer = null
}

export function useConnectivity() {
  return { connectivityState, checkConnectivity, startConnectivityMonitor, stopConnectivityMonitor }
}
