import { expect, test, type APIRequestContext, type Page } from '@playwright/test'

// The host page links only the sign-in page's rules; the whole stylesheet follows once that page
// is on screen, and every other page waits for it (build-tools/first-page-styles.ts).
let WHOLE = ''

/** The whole stylesheet, as the host page names it. */
async function wholeSheet(request: APIRequestContext): Promise<string> {
  const html = await (await request.get('/login')).text()
  const name = /<meta name="kavro-deferred-styles" content="([^"]+)"/.exec(html)?.[1]
  if (!name) throw new Error('the host page names no whole stylesheet')
  return name
}

test.beforeAll(async ({ request }) => {
  WHOLE = await wholeSheet(request)
})

/** The stylesheets the page links, by path. */
const sheets = (page: Page) =>
  page.evaluate(() =>
    Array.from(
      document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'),
      (l) => new URL(l.href).pathname,
    ),
  )

/** Every computed style of every element of the sign-in page, the QR code's changing parts aside. */
async function signInLook(page: Page) {
  await expect(page.getByRole('heading', { name: 'Добро пожаловать' })).toBeVisible()
  await expect(page.getByAltText('QR-код для входа')).toBeVisible()
  return page.evaluate(() =>
    // The toaster (shown once the page is) aside: it has its own stylesheet.
    Array.from(document.querySelectorAll('#app *'), (el) => el)
      .filter((el) => !el.closest('section[aria-live]'))
      .map((el) => {
        const style = getComputedStyle(el)
        const props = Object.fromEntries(Array.from(style, (p) => [p, style.getPropertyValue(p)]))
        return { element: `${el.tagName.toLowerCase()}.${el.classList.value}`, props }
      }),
  )
}

type Look = Awaited<ReturnType<typeof signInLook>>

/** What differs between two looks of the same page, element by element and property by property. */
function differences(a: Look, b: Look): string[] {
  if (a.length !== b.length) return [`${a.length} elements against ${b.length}`]
  return a.flatMap(({ element, props }, i) => {
    const other = b[i].props
    const names = new Set([...Object.keys(props), ...Object.keys(other)])
    return [...names]
      .filter((p) => props[p] !== other[p])
      .map((p) => `${element} ${p}: ${props[p]} | ${other[p]}`)
  })
}

test('the sign-in page looks the same on its own rules as on the whole stylesheet', async ({ browser }) => {
  for (const theme of ['light', 'dark']) {
    const alone = await browser.newPage()
    await alone.addInitScript((t) => localStorage.setItem('theme_preference', t), theme)
    await alone.route(`**${WHOLE}`, (route) => route.abort())
    await alone.goto('/login')
    const own = await signInLook(alone)
    expect(await sheets(alone)).toContainEqual(expect.stringMatching(/\/first-page-[\w-]+\.css$/))

    const whole = await browser.newPage()
    await whole.addInitScript((t) => localStorage.setItem('theme_preference', t), theme)
    await whole.goto('/login')
    // The whole sheet in the first one's place.
    await expect.poll(() => sheets(whole)).not.toContainEqual(expect.stringMatching(/\/first-page-/))
    expect(await sheets(whole)).toContain(WHOLE)
    expect(differences(own, await signInLook(whole))).toEqual([])
    await alone.close()
    await whole.close()
  }
})

test('the registration page opens only once the whole stylesheet applies', async ({ page }) => {
  let release!: () => void
  const held = new Promise<void>((r) => (release = r))
  await page.route(`**${WHOLE}`, async (route) => {
    await held
    await route.continue()
  })
  await page.goto('/login')
  await page.getByRole('button', { name: 'Зарегистрироваться' }).click()
  await page.waitForTimeout(300)
  await expect(page).toHaveURL(/\/login$/)
  release()
  await expect(page).toHaveURL(/\/register$/)
  expect(await sheets(page)).toContain(WHOLE)
})
