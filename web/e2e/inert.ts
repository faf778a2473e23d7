// Whether hostile text stayed text: no script of it ran (a dialog, a navigation to a script or
// data address, the `window.__xss` marker the payloads set) and no element only a payload could
// have brought is anywhere in the document.
import { expect, type Page } from '@playwright/test'

const PLANTED =
  'iframe, object, embed, marquee, details, math, template, meta[http-equiv], [data-slot=message] form, [onerror], [onload], [onfocus], [ontoggle], [onbegin], [onstart], [onmouseover], [srcdoc]'

/** Starts recording what a payload's script would do in the page; `nothingRan` checks it. */
export function watchForScripts(page: Page): string[] {
  const ran: string[] = []
  page.on('dialog', (d) => {
    ran.push(`dialog: ${d.message()}`)
    void d.dismiss()
  })
  page.on('framenavigated', (f) => {
    if (/^(javascript|data):/i.test(f.url())) ran.push(`navigated: ${f.url()}`)
  })
  return ran
}

export async function nothingRan(page: Page, ran: string[]): Promise<void> {
  // a deferred handler (onerror of a picture that failed, an animation start) has had time
  await page.waitForTimeout(500)
  expect(await page.evaluate(() => (window as { __xss?: unknown }).__xss)).toBeUndefined()
  expect(ran).toEqual([])
  const planted = await page.evaluate(
    (selector) => [...document.querySelectorAll(selector)].map((el) => el.outerHTML.slice(0, 200)),
    PLANTED,
  )
  expect(planted).toEqual([])
}
