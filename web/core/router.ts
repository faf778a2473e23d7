import {
  createRouter,
  createWebHistory,
  type RouteLocation,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from 'vue-router'
import { decideNavigation } from './app/guard'
import { routeView } from './app/routeViews'
import { getAccessToken, readGuestSession } from './session/tokens'

declare module 'vue-router' {
  interface RouteMeta {
    guestOnly?: boolean
    requiresAuth?: boolean
    guestArea?: boolean
    /** The host page's first stylesheet holds the rules of this view (vite.config.ts). */
    firstPageStyles?: boolean
  }
}

// The signed-in areas' views come from the features (app/routeViews.ts); an area nobody has
// registered yet renders an empty frame.
export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('./pages/LoginPage.vue'),
    meta: { guestOnly: true, firstPageStyles: true },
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

const guardState = () => ({ hasToken: getAccessToken() !== null, guest: readGuestSession() })

export function createAppRouter(history: RouterHistory = createWebHistory()) {
  const r = createRouter({ history, routes })
  r.beforeEach((to) => decideNavigation(to, guardState()))
  return r
}

type LazyView = () => Promise<unknown>

/**
 * Starts loading the views of the page `location` opens, where the guard leads it, so that they
 * load while the application is created and mounted rather than after: the first navigation
 * then finds them loaded. Every view of the table is a lazy loader; a failed load is the
 * navigation's to report. Returns that page's route.
 */
export function preloadRoute(r: Router, location: RouteLocationRaw): RouteLocation {
  let to = r.resolve(location)
  // As the guard would: a redirect is resolved and judged again, a few steps at most.
  for (let step = 0; step < 3; step++) {
    const decision = decideNavigation(to, guardState())
    if (decision === true) break
    to = r.resolve(decision)
  }
  for (const record of to.matched) {
    const view = record.components?.default
    if (typeof view === 'function') (view as LazyView)().catch(() => undefined)
  }
  return to
}

export const router = createAppRouter()
