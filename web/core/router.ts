import { createRouter, createWebHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { decideNavigation } from './app/guard'
import { getAccessToken, readGuestSession } from './session/tokens'

declare module 'vue-router' {
  interface RouteMeta {
    guestOnly?: boolean
    requiresAuth?: boolean
    guestArea?: boolean
  }
}

// Views of areas that arrive with later modules render an empty frame until then.
const EmptyFrame = () => import('./app/EmptyFrame.vue')

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('./pages/LoginPage.vue'),
    meta: { guestOnly: true },
  },
  { path: '/invite/:code', name: 'guest-invite', component: EmptyFrame },
  {
    path: '/register',
    name: 'register',
    component: () => import('./pages/RegisterPage.vue'),
    meta: { guestOnly: true },
  },
  { path: '/incoming-call', name: 'incoming-call', component: EmptyFrame },
  {
    path: '/guest/:communityId',
    component: EmptyFrame,
    meta: { requiresAuth: true, guestArea: true },
    children: [{ path: 'channel/:channelId', name: 'guest-channel', component: EmptyFrame }],
  },
  {
    path: '/',
    component: () => import('./app/MainFrame.vue'),
    meta: { requiresAuth: true },
    children: [
      { path: '', name: 'messenger', component: EmptyFrame },
      { path: 'c', name: 'communities', component: EmptyFrame },
      { path: 'c/:communityId', name: 'community', component: EmptyFrame },
      { path: 'chat/:conversationId', name: 'chat', component: EmptyFrame },
      { path: 'c/:communityId/channel/:channelId', name: 'channel', component: EmptyFrame },
      { path: 'settings', name: 'settings', component: EmptyFrame },
      { path: 'friends', name: 'friends', component: EmptyFrame },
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
