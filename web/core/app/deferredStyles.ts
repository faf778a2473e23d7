// The host page links a stylesheet of only the first page's rules and names the whole one in a
// meta element (build-tools/first-page-styles.ts). The whole sheet takes the first one's place,
// where it stands among the page's styles, once the first page is on screen, and any other page
// waits for it. Without the meta element (development, tests) there is one sheet and nothing to
// load.
import { ref } from 'vue'
import type { Router } from 'vue-router'

export const DEFERRED_STYLES_META = 'kavro-deferred-styles'

/** True once the whole stylesheet applies. */
export const deferredStylesReady = ref(false)

let loading: Promise<void> | null = null

/** Loads the whole stylesheet once; never rejects (a sheet that fails leaves the first one). */
export function loadDeferredStyles(doc: Document = document): Promise<void> {
  loading ??= new Promise<void>((resolve) => {
    const done = () => {
      deferredStylesReady.value = true
      resolve()
    }
    const href = doc.querySelector<HTMLMetaElement>(`meta[name="${DEFERRED_STYLES_META}"]`)?.content
    if (!href) return done()
    const url = new URL(href, doc.baseURI).href
    const links = Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'))
    const first = links[0]
    // A lazy chunk's preload may have linked the whole sheet already (it lists it among its own).
    let whole = links.find((link) => link.href === url)
    const loaded = () => {
      // The whole sheet holds every rule of the first one, in the same order.
      if (first !== whole) first?.remove()
      done()
    }
    if (whole?.sheet) return loaded()
    if (!whole) {
      whole = Object.assign(doc.createElement('link'), { rel: 'stylesheet', href: url })
      if (first) first.after(whole)
      else doc.head.append(whole)
    }
    whole.addEventListener('load', loaded, { once: true })
    whole.addEventListener(
      'error',
      () => {
        console.error('[styles] the stylesheet failed to load:', href)
        done()
      },
      { once: true },
    )
  })
  return loading
}

/** Every page but the first page's waits for the whole sheet before it opens. */
export function holdPagesForDeferredStyles(router: Router): void {
  router.beforeResolve((to) => (to.meta.firstPageStyles ? undefined : loadDeferredStyles()))
}
