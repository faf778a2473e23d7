import { toast } from '../toast'
import { wipeCacheTables } from '../db/db'
import { CACHE_TABLES } from '../db/migrations'
import { isDesktopShell } from '../shell/bridge'
import { exists, remove } from '../shell/fs'
import { refreshGuestSession } from '../session/guestSession'
import { runSessionResets, sessionRouter } from '../session/sessionReset'
import { getAccessToken, getRefreshToken, readGuestSession } from '../session/tokens'
import { endServiceSession } from './serviceLogout'

/** Device preferences that outlive a sign-out. */
export const KEEP_ON_SIGN_OUT = [
  'theme_preference',
  'kavro_desktop_microphone_v1',
  'kavro_desktop_rnnoise_v1',
  'kavro_desktop_echo_v1',
  'kavro_desktop_agc_v1',
  'kavro_desktop_hotkeys_v1',
  'kavro_desktop_ptt_v1',
  'kavro_desktop_ptt_tail_v1',
  'kavro_desktop_notification_prefs_v1',
  'chat:infoPanelOpen',
]

const MEDIA_FOLDER = '$APPDATA/media'

export const SESSION_EXPIRED_TEXT = 'Сессия истекла — войдите снова'
export const GUEST_EXPIRED_TEXT = 'Гостевой доступ по ссылке истёк'

export interface ClearAuthOptions {
  reason?: 'expired' | 'manual'
  forceRedirect?: boolean
}

async function step(run: () => unknown): Promise<void> {
  try {
    await run()
  } catch {
    /* every step of the wipe runs, whatever the previous one did */
  }
}

function wipeLocalStorage(): void {
  const keep = new Set(KEEP_ON_SIGN_OUT)
  const keys: string[] = []
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i)
    if (k !== null && !keep.has(k)) keys.push(k)
  }
  for (const k of keys) localStorage.removeItem(k)
}

/** What a cache reset could not remove; everything else of it went. */
export class LocalCacheResetError extends Error {
  override name = 'LocalCacheResetError'
  constructor(
    /** In-memory stores whose reset failed (a new page load has them empty anyway). */
    readonly stores: string[],
    /** Cache tables left with their rows. */
    readonly tables: string[],
    /** The media folder, or some of its files, is still on disk. */
    readonly media: boolean,
  ) {
    const parts = [...stores, ...tables.map((t) => `table ${t}`), ...(media ? ['media folder'] : [])]
    super(`local cache reset failed: ${parts.join(', ')}`)
  }
}

/**
 * The data wipe without web storage and navigation (the storage reset reloads afterwards). The
 * session resets end a running call and then stop the socket before the stores empty, so no event
 * writes rows back while the tables are emptied. Every step runs whatever the others did; when any
 * failed, the promise rejects with a LocalCacheResetError once all have run.
 */
export async function clearLocalCache(): Promise<void> {
  const stores = await runSessionResets()
  let tables: string[] = []
  let media = false
  if (isDesktopShell()) {
    tables = await wipeCacheTables().catch((e: unknown) => {
      console.warn('[session] cache tables failed:', e)
      return [...CACHE_TABLES]
    })
    if (tables.length) console.warn(`[session] cache tables not emptied: ${tables.join(', ')}`)
    await removeMediaFolder().catch((e: unknown) => {
      console.warn('[session] media folder failed:', e)
      media = true
    })
  }
  if (stores.length || tables.length || media) throw new LocalCacheResetError(stores, tables, media)
}

// A folder that is not there is already empty.
async function removeMediaFolder(): Promise<void> {
  if (await exists(MEDIA_FOLDER)) await remove(MEDIA_FOLDER, { recursive: true })
}

let running: Promise<void> | null = null

export function clearAuthState(options: ClearAuthOptions = {}): Promise<void> {
  running ??= run(options).finally(() => {
    running = null
  })
  return running
}

async function run({ reason = 'expired', forceRedirect = false }: ClearAuthOptions): Promise<void> {
  const inviteCode = readGuestSession()?.invite_code
  const router = sessionRouter()
  const route = router.currentRoute.value
  const routeNeedsAuth = route.matched.some((r) => r.meta.requiresAuth)
  const redirectTarget = routeNeedsAuth && route.fullPath !== '/' ? route.fullPath : undefined

  // The service ends the session before the tokens are forgotten here, whatever it answers.
  await endServiceSession(getRefreshToken(), getAccessToken())
  await step(wipeLocalStorage)
  await step(clearLocalCache)
  await step(refreshGuestSession)

  const wantRedirect = forceRedirect || routeNeedsAuth
  if (!wantRedirect) return
  if (reason === 'expired') toast.error(inviteCode ? GUEST_EXPIRED_TEXT : SESSION_EXPIRED_TEXT)
  await step(async () => {
    if (inviteCode) {
      await router.replace({ name: 'guest-invite', params: { code: inviteCode }, query: { expired: '1' } })
    } else if (route.path !== '/login') {
      await router.replace({ path: '/login', query: redirectTarget ? { redirect: redirectTarget } : {} })
    }
  })
}

export async function handleAuthFailure(): Promise<void> {
  if (!getAccessToken() && !getRefreshToken()) return
  await clearAuthState({ reason: 'expired' })
}
