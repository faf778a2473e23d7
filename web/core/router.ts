import { createRouter, createWebHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { decideNavigation } from './app/guard'
import { routeView } from './app/routeViews'
import { getAccessToken, readGuestSession } from './session/tokens'

declare module 'vue-router' {
  interface RouteMeta {
    guestOnly?: boolean
    requiresAuth?: boolean
    guestArea?: boolean
  }
}

// The signed-in areas' views come from the features (app/routeViews.ts); an area nobody has
// registered yet renders an empty frame.
export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('./pages/LoginPage.vue'),
    meta: { guestOnly: true },
  },
  { path: '/invite/:code', name: 'guest-invite', component: routeView('guest-invite') },
  {
    path: '/register',
    name: 'register',
    component: () => import('./pages/RegisterPage.vue'),
    meta: { guestOnly: true },
  },
  { path: '/incoming-call', name: 'incoming-call', component: routeView('incoming-call') },
  {
    path: '/guest/:communityId',
    component: routeView('guest-layout'),
    meta: { requiresAuth: true, guestArea: true },
    children: [{ path: 'channel/:channelId', name: 'guest-channel', component: routeView('guest-channel') }],
  },
  {
    path: '/',
    component: routeView('main'),
    meta: { requiresAuth: true },
    children: [
      { path: '', name: 'messenger', component: routeView('messenger') },
      { path: 'c', name: 'communities', component: routeView('communities') },
      { path: 'c/:communityId', name: 'community', component: routeView('community') },
      { path: 'chat/:conversationId', name: 'chat', component: routeView('chat') },
      { path: 'c/:communityId/channel/:channelId', name: 'channel', component: routeView('channel') },
      { path: 'settings', name: 'settings', component: routeView('settings') },
      { path: 'friends', name: 'friends', component: routeView('friends') },
    ],
  },
]

export function createAppRouter(history: RouterHistory = createWebHistory()) {
  const r = createRouter({ history, routes })
  r.beforeEach((to) =>
    decideNavigation(to, { hasToken: getAccessToken() !== null, guest: readGuestSession() }),
  )
  return r
}

export const router = createAppRouter()
