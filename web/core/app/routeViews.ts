// The views of the signed-in areas live in feature folders that core does not import: a feature
// registers its loaders here before the application starts, and the router reads them lazily on
// the first visit of a route. A view nobody registered renders the empty frame.
import type { RouteComponent } from 'vue-router'

type Lazy = () => Promise<RouteComponent | { default: RouteComponent }>

/** `main` is the layout of "/" (its children render inside it); the rest are route names. */
export type RouteViewKey =
  | 'main'
  | 'messenger'
  | 'communities'
  | 'community'
  | 'chat'
  | 'channel'
  | 'settings'
  | 'friends'
  | 'guest-invite'
  | 'incoming-call'
  | 'guest-layout'
  | 'guest-channel'

const loaders = new Map<RouteViewKey, Lazy>()
const EmptyFrame: Lazy = () => import('./EmptyFrame.vue')

export function registerRouteViews(views: Partial<Record<RouteViewKey, Lazy>>): void {
  for (const [key, load] of Object.entries(views) as Array<[RouteViewKey, Lazy | undefined]>) {
    if (load) loaders.set(key, load)
  }
}

/** The route table's component for a key: resolved when the route is first visited. */
export function routeView(key: RouteViewKey): Lazy {
  return () => (loaders.get(key) ?? EmptyFrame)()
}

/** Tests: forget every registration. */
export function clearRouteViews(): void {
  loaders.clear()
}
