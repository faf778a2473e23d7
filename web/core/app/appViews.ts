// Views that the root component and the main layout mount beside the routed page, supplied by the
// feature areas (core imports none of them). A feature registers a loader before the application
// starts; a place nobody filled renders nothing.
import { defineAsyncComponent, type Component } from 'vue'

/**
 * `root`: mounted by `App` on every page; `main-layout`: over the routed view of the main layout;
 * `main-layout-aside`: right of the main layout's main area; `sidebar-communities`: the chat
 * sidebar's communities mode (given `collapsed` and `communityOpen`); `sidebar-bottom`: the chat
 * sidebar above its profile card (given `collapsed`).
 */
export type AppViewPlace =
  'root' | 'main-layout' | 'main-layout-aside' | 'sidebar-communities' | 'sidebar-bottom'

type Lazy = () => Promise<Component | { default: Component }>

const places = new Map<AppViewPlace, Map<string, Component>>()

export function registerAppView(place: AppViewPlace, name: string, load: Lazy): void {
  const views = places.get(place) ?? new Map<string, Component>()
  views.set(name, defineAsyncComponent(load))
  places.set(place, views)
}

/** The views of a place, in registration order, with their names as keys. */
export function appViews(place: AppViewPlace): Array<{ name: string; view: Component }> {
  return [...(places.get(place) ?? new Map<string, Component>())].map(([name, view]) => ({ name, view }))
}

/** Tests: forget every registration. */
export function clearAppViews(): void {
  places.clear()
}
