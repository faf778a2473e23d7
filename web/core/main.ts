import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './router'
import { installExternalLinkInterceptor } from './app/externalLinks'
import { installUnlayeredStyles } from './app/unlayeredStyles'
import { installNotificationClicks } from './notifications/notificationClicks'
import { installSessionOwner } from './session/sessionReset'
import '@/ui/styles.css'

// Before any component injects its styles.
installUnlayeredStyles()
// Sign-out lives above the request layers; they reach it through the session. It loads with the
// first request that needs it, keeping the wipe out of the first route's scripts.
installSessionOwner({
  onAuthFailure: () => import('./auth/clearAuthState').then((m) => m.handleAuthFailure()),
  router,
})
// The call store follows the realtime events and ends its call at sign-out. It loads beside the
// first route, not in it: events come only once a signed-in layout has opened the socket, and the
// layout's own chunks import the store too.
import('./calls')
  .then((calls) => calls.installCallStore())
  .catch((e: unknown) => console.error('[call] the call store failed to load:', e))
createApp(App).use(createPinia()).use(router).mount('#app')
installExternalLinkInterceptor()
installNotificationClicks(router).catch((e: unknown) =>
  console.warn('[notifications] clicks are not followed:', e),
)
