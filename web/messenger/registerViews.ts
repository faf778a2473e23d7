// The messenger's views in the route table. Imported by the entry before the application starts.
import { registerRouteViews } from '@/core/app/routeViews'

registerRouteViews({
  main: () => import('./layout/MainLayout.vue'),
  messenger: () => import('./shared/MessengerEmptyPage.vue'),
  chat: () => import('./chat/ChatPage.vue'),
  friends: () => import('./friends/FriendsPage.vue'),
})
