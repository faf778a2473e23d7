import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

// A fresh module (its one load) over a host page that links `first` and names `whole`.
async function page(whole: string | null) {
  vi.resetModules()
  document.head.innerHTML =
    '<link rel="stylesheet" href="/assets/first-page-a.css"><link rel="stylesheet" href="/assets/Lazy-b.css">' +
    (whole ? `<meta name="kavro-deferred-styles" content="${whole}">` : '')
  const mod = await import('./deferredStyles')
  const hrefs = () =>
    Array.from(document.querySelectorAll<HTMLLinkElement>('link')).map((l) => new URL(l.href).pathname)
  const wholeLink = () => document.querySelector<HTMLLinkElement>('link[href$="index-w.css"]')!
  return { ...mod, hrefs, wholeLink }
}

afterEach(() => {
  document.head.innerHTML = ''
})

describe('the whole stylesheet after the first page', () => {
  it('takes the first sheet’s place among the page’s styles once it has loaded', async () => {
    const p = await page('/assets/index-w.css')
    let done = false
    void p.loadDeferredStyles().then(() => (done = true))
    // Beside the first sheet, before a lazy chunk's: the cascade keeps the order it had.
    expect(p.hrefs()).toEqual(['/assets/first-page-a.css', '/assets/index-w.css', '/assets/Lazy-b.css'])
    await Promise.resolve()
    expect([done, p.deferredStylesReady.value]).toEqual([false, false])
    p.wholeLink().dispatchEvent(new Event('load'))
    await vi.waitFor(() => expect(done).toBe(true))
    expect(p.hrefs()).toEqual(['/assets/index-w.css', '/assets/Lazy-b.css'])
    expect(p.deferredStylesReady.value).toBe(true)
    // Once only.
    await p.loadDeferredStyles()
    expect(p.hrefs()).toEqual(['/assets/index-w.css', '/assets/Lazy-b.css'])
  })

  it('a sheet that fails to load leaves the first one and opens the pages all the same', async () => {
    const p = await page('/assets/index-w.css')
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const loaded = p.loadDeferredStyles()
    p.wholeLink().dispatchEvent(new Event('error'))
    await loaded
    expect(p.hrefs()).toEqual(['/assets/first-page-a.css', '/assets/index-w.css', '/assets/Lazy-b.css'])
    expect(error).toHaveBeenCalled()
  })

  it('a host page with one sheet (development) has nothing to load', async () => {
    const p = await page(null)
    await p.loadDeferredStyles()
    expect(p.deferredStylesReady.value).toBe(true)
    expect(p.hrefs()).toEqual(['/assets/first-page-a.css', '/assets/Lazy-b.css'])
  })

  it('only the first page opens before it', async () => {
    const p = await page('/assets/index-w.css')
    const View = defineComponent({ render: () => null })
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/login', component: View, meta: { firstPageStyles: true } },
        { path: '/register', component: View },
      ],
    })
    p.holdPagesForDeferredStyles(router)
    await router.push('/login')
    expect(router.currentRoute.value.path).toBe('/login')
    const opening = router.push('/register')
    await new Promise((r) => setTimeout(r, 10))
    expect(router.currentRoute.value.path).toBe('/login')
    p.wholeLink().dispatchEvent(new Event('load'))
    await opening
    expect(router.currentRoute.value.path).toBe('/register')
  })
})
