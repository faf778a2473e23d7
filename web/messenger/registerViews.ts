// The messenger's views in the route table. Imported by the entry before the application starts.
import { registerRouteViews } from '@/core/app/routeViews'

// The chat page is found by its path, so the table holds it from the commit that brings it.
const chatPage = import.meta.glob('./chat/ChatPage.vue')['./chat/ChatPage.vue']

registerRouteViews({
  main: () => import('./layout/MainLayout.vue'),
  messenger: () => import('./shared/MessengerEmptyPage.vue'),
  ...(chatPage ? { chat: chatPage as () => Promise<{ default: never }> } : {}),
})
