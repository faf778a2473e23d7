// A click on one of the program's notifications brings the main window forward at the chat (or
// the page) the notification was about. The shell sends the route the page gave it back as an
// event; only the application's own addresses are followed.
import type { Router } from 'vue-router'
import { currentWindowLabel, isDesktopShell, listen, type UnlistenFn } from '../shell/bridge'
import { AppWindow } from '../shell/window'

export const NOTIFICATION_ACTIVATED_EVENT = 'notification://activated'
const MAX_ROUTE_LENGTH = 1024

/** An address inside the application ("/chat/12"), never another site ("//host", "https:"). */
export function isAppRoute(route: unknown): route is string {
  return (
    typeof route === 'string' &&
    route.length <= MAX_ROUTE_LENGTH &&
    route.startsWith('/') &&
    !route.startsWith('//') &&
    !route.includes('\\')
  )
}

export async function openFromNotification(router: Router, route: unknown): Promise<void> {
  if (!isAppRoute(route)) {
    console.warn('[notifications] a click named no route of the application:', route)
    return
  }
  const main = new AppWindow('main')
  await main.show().catch((e: unknown) => console.warn('[notifications] showing the window failed:', e))
  await main.setFocus().catch(() => undefined)
  await router.push(route).catch((e: unknown) => console.warn('[notifications] opening the route failed:', e))
}

/** Only the main window follows clicks (the event reaches every window). */
export async function installNotificationClicks(router: Router): Promise<UnlistenFn> {
  if (!isDesktopShell() || currentWindowLabel() !== 'main') return () => undefined
  return listen<{ route?: unknown }>(NOTIFICATION_ACTIVATED_EVENT, (event) => {
    void openFromNotification(router, event.payload?.route)
  })
}
