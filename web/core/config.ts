// Service addresses are build settings (Vite env). Unset, they point at the local development
// service, so `npm run dev`, the tests and the default build work against it out of the box;
// VITE_KAVRO_DEV_SERVICE_URL moves all of those defaults to a development service on another port.

function setting(value: string | undefined, fallback: string): string {
  const v = (value ?? '').trim()
  return (v || fallback).replace(/\/+$/, '')
}

const DEV_SERVICE = setting(import.meta.env.VITE_KAVRO_DEV_SERVICE_URL, 'http://127.0.0.1:8790')

export const authServiceBaseUrl = setting(import.meta.env.VITE_AUTH_SERVICE_BASE_URL, DEV_SERVICE)
export const chatServiceBaseUrl = setting(import.meta.env.VITE_CHAT_SERVICE_BASE_URL, `${DEV_SERVICE}/api`)
export const communityServiceBaseUrl = setting(import.meta.env.VITE_COMMUNITY_SERVICE_BASE_URL, DEV_SERVICE)
/** WebSocket base of the chat service: its host with the ws/wss scheme unless set on its own. */
export const chatWsBaseUrl = setting(
  import.meta.env.VITE_CHAT_WS_BASE_URL,
  new URL(chatServiceBaseUrl).origin.replace(/^http/, 'ws'),
)
/** Where a guest link opens when the page itself is no web page (the desktop program's own scheme). */
export const publicSiteOrigin = setting(import.meta.env.VITE_PUBLIC_SITE_ORIGIN, 'https://kavro.app')

/**
 * The origin of the links handed to people outside the program (guest invites): the configured
 * one; unset, the page's own origin when the page is served over http(s); else the public site.
 */
export function publicWebOrigin(pageOrigin: string = globalThis.location?.origin ?? ''): string {
  const configured = setting(import.meta.env.VITE_PUBLIC_WEB_ORIGIN, '')
  if (configured) return configured
  if (/^https?:/i.test(pageOrigin)) return pageOrigin.replace(/\/+$/, '')
  return publicSiteOrigin
}

/** Two full addresses separated by a comma: the service-side site, then the outside one. */
export const connectivityProbeSites: string[] = (
  import.meta.env.VITE_CONNECTIVITY_PROBE_SITES ?? `${DEV_SERVICE}/__probe/a,${DEV_SERVICE}/__probe/b`
)
  .split(',')
  .map((s) => s.trim())
  .filter(Boolean)
