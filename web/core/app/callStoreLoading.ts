// When the call store's scripts load: beside the first route, not in it. The sign-in and
// registration pages, where no call exists, get the store once they are painted; any other route
// waits for it before it opens (a signed-in layout opens the socket whose call events the store
// must not miss). `load` installs the store and never rejects.
import type { Router } from 'vue-router'

export function loadCallStoreBeside(router: Router, load: () => Promise<void>, painted: Promise<void>): void {
  let loading: Promise<void> | null = null
  const once = () => (loading ??= load())
  // Started here so that it loads beside the route's own views; awaited once they are resolved.
  router.beforeEach((to) => {
    if (!to.meta.guestOnly) void once()
  })
  router.beforeResolve((to) => (to.meta.guestOnly ? undefined : once()))
  void painted.then(once)
}
