import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { preloadRoute, router } from './router'
import { installExternalLinkInterceptor } from './app/externalLinks'
import { loadCallStoreBeside } from './app/callStoreLoading'
import { holdPagesForDeferredStyles, loadDeferredStyles } from './app/deferredStyles'
import { afterFirstPage } from './app/firstPaint'
import { showNoticeFromBeforeReload } from './app/reloadNotice'
import { installUnlayeredStyles } from './app/unlayeredStyles'
import { installNotificationClicks } from './notifications/notificationClicks'
import { installSessionOwner } from './session/sessionReset'
import '@/ui/styles.css'

// The first page's scripts load while the rest of the start runs, and the whole stylesheet too
// where the first page needs more than the first one.
const firstRoute = preloadRoute(router, router.options.history.location)
if (!firstRoute.meta.firstPageStyles) void loadDeferredStyles()
holdPagesForDeferredStyles(router)
// Before any component injects its styles.
installUnlayeredStyles()
// Sign-out lives above the request layers; they reach it through the session. It loads with the
// first request that needs it, keeping the wipe out of the first route's scripts.
installSessionOwner({
  onAuthFailure: () => import('./auth/clearAuthState').then((m) => m.handleAuthFailure()),
  router,
})
// The call store follows the realtime events and ends its call at sign-out.
const painted = afterFirstPage(router.isReady())
void painted.then(showNoticeFromBeforeReload)
void painted.then(() => loadDeferredStyles())
loadCallStoreBeside(
  router,
  () =>
    import('./calls')
      .then((calls) => calls.installCallStore())
      .catch((e: unknown) => console.error('[call] the call store failed to load:', e)),
  painted,
)
createApp(App).use(createPinia()).use(router).mount('#app')
installExternalLinkInterceptor()
installNotificationClicks(router).catch((e: unknown) =>
  console.warn('[notifications] clicks are not followed:', e),
)
