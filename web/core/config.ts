// Service addresses are build settings (Vite env). Unset, they point at the local development
// service, so `npm run dev`, the tests and the default build work against it out of the box.

const DEV_SERVICE = 'http://127.0.0.1:8790'

function setting(value: string | undefined, fallback: string): string {
  const v = (value ?? '').trim()
  return (v || fallback).replace(/\/+$/, '')
}

export const authServiceBaseUrl = setting(import.meta.env.VITE_AUTH_SERVICE_BASE_URL, DEV_SERVICE)
export const chatServiceBaseUrl = setting(import.meta.env.VITE_CHAT_SERVICE_BASE_URL, `${DEV_SERVICE}/api`)
export const communityServiceBaseUrl = setting(import.meta.env.VITE_COMMUNITY_SERVICE_BASE_URL, DEV_SERVICE)
/** WebSocket base of the chat service: its host with the ws/wss scheme unless set on its own. */
export const chatWsBaseUrl = setting(
  import.meta.env.VITE_CHAT_WS_BASE_URL,
  new URL(chatServiceBaseUrl).origin.replace(/^http/, 'ws'),
)
export const publicWebOrigin = (import.meta.env.VITE_PUBLIC_WEB_ORIGIN ?? '').trim()

/** Two full addresses separated by a comma: the service-side site, then the outside one. */
export const connectivityProbeSites: string[] = (
  import.meta.env.VITE_CONNECTIVITY_PROBE_SITES ??
  'http://127.0.0.1:8790/__probe/a,http://127.0.0.1:8790/__probe/b'
)
  .split(',')
  .map((s) => s.trim())
  .filter(Boolean)
