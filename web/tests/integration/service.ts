// Helpers for tests that talk to the development service started by globalSetup.
export const SERVICE = process.env.KAVRO_TEST_SERVICE ?? ''

// Node's own fetch: the control API is not part of the page (no page origin, no CORS).
const nodeFetch: typeof fetch = globalThis.fetch

export async function control<T = unknown>(path: string, body?: unknown, method = 'POST'): Promise<T> {
  const res = await nodeFetch(`${SERVICE}/__control/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!res.ok) throw new Error(`control ${path}: ${res.status} ${await res.text()}`)
  return (await res.json().catch(() => null)) as T
}

export async function requestCount(method: string, path: string): Promise<number> {
  const res = await nodeFetch(
    `${SERVICE}/__control/requests?method=${method}&path=${encodeURIComponent(path)}`,
  )
  return ((await res.json()) as { count: number }).count
}

export interface Session {
  access_token: string
  refresh_token: string
  user_id: string
}

/** Signs a seeded user in without the password round and stores the session like the app does. */
export async function signIn(login: string): Promise<Session> {
  const s = await control<Session>('login', { login })
  localStorage.setItem('auth_token', s.access_token)
  localStorage.setItem('auth_refresh_token', s.refresh_token)
  localStorage.setItem('auth_user_id', s.user_id)
  return s
}

/** The desktop shell's media folder for the cache wipe: never there, so there is nothing to remove. */
export function withEmptyMediaFolder<T extends { handle(command: string, run: () => unknown): void }>(
  bridge: T,
): T {
  bridge.handle('plugin:fs|exists', () => false)
  bridge.handle('plugin:fs|remove', () => null)
  return bridge
}
