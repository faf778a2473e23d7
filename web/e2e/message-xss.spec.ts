import { expect, test, type Page } from '@playwright/test'
import { withoutBidiControls } from '../core/bidi'
import { XSS_PAYLOADS } from '../messenger/bubbles/xssPayloads'
import { nothingRan, watchForScripts } from './inert'
import { control } from './service'

// Hostile texts sent by another user as message bodies, file names and display names render as the
// text they are: nothing runs, and no element a payload names appears in the page.
const GROUP = 2

async function signIn(page: Page): Promise<void> {
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page).toHaveURL(/\/$/)
}

// Inside each given message part: only text, and anchors to web addresses.
/** `ownSpans`: the part is made of our plain spans (a file name's stem and extension). */
async function partsAreInert(
  page: Page,
  selector: string,
  ownSpans = false,
): Promise<{ texts: string[]; foreign: string[] }> {
  return page.evaluate(
    ([sel, spans]) => {
      const texts: string[] = []
      const foreign: string[] = []
      for (const part of document.querySelectorAll(sel)) {
        texts.push(part.textContent ?? '')
        for (const el of part.querySelectorAll('*')) {
          const href = el.getAttribute('href') ?? ''
          const link = el.tagName === 'A' && /^https?:\/\//i.test(href) && el.attributes.length === 4
          const ours =
            spans && el.tagName === 'SPAN' && el.attributes.length === 1 && el.hasAttribute('class')
          // A bare <bdi> isolates a name's direction; it carries no attribute a payload could use.
          const isolate = el.tagName === 'BDI' && el.attributes.length === 0
          if (!link && !ours && !isolate) foreign.push(el.outerHTML.slice(0, 120))
        }
      }
      return { texts, foreign }
    },
    [selector, ownSpans] as const,
  )
}

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

test('message texts', async ({ page, request }) => {
  const ran = watchForScripts(page)
  for (const body of XSS_PAYLOADS)
    await control(request, 'messages', { conversation_id: GROUP, login: 'bob', body })
  await signIn(page)
  await page.goto(`/chat/${GROUP}`)
  const texts = page.locator('[data-slot=message] [data-testid=message-text]')
  await expect(texts.last()).toHaveText(XSS_PAYLOADS.at(-1)!)
  const { texts: shown, foreign } = await partsAreInert(
    page,
    '[data-slot=message] [data-testid=message-text]',
  )
  expect(foreign).toEqual([])
  for (const payload of XSS_PAYLOADS) expect(shown).toContain(payload.trim())
  await nothingRan(page, ran)
})

test('file names', async ({ page, request }) => {
  const ran = watchForScripts(page)
  for (const name of XSS_PAYLOADS) {
    await control(request, 'messages', {
      conversation_id: GROUP,
      login: 'bob',
      attachments: [{ type: 'file', file_name: name, mime_type: 'application/pdf', file_size: 2048 }],
    })
  }
  await signIn(page)
  await page.goto(`/chat/${GROUP}`)
  const names = page.locator('[data-slot=message] [data-testid=attachment-name]')
  await expect(names).toHaveCount(XSS_PAYLOADS.length)
  const { texts, foreign } = await partsAreInert(
    page,
    '[data-slot=message] [data-testid=attachment-name]',
    true,
  )
  expect(foreign).toEqual([])
  // each shown whole as text (its box cuts it), without the controls that would reorder it
  expect(texts).toEqual(XSS_PAYLOADS.map(withoutBidiControls))
  await nothingRan(page, ran)
})

test('display names', async ({ page, request }) => {
  // Twelve page loads: about 9 s alone, three times that beside CI's compiling.
  test.setTimeout(90_000)
  const ran = watchForScripts(page)
  // the service takes names of up to 64 characters, and shows every message under the current one
  const names = XSS_PAYLOADS.filter((p) => p.length <= 64).slice(0, 12)
  await signIn(page)
  for (const [i, name] of names.entries()) {
    await control(request, 'profile', { login: 'bob', first_name: name, last_name: '' })
    await control(request, 'messages', { conversation_id: GROUP, login: 'bob', body: `от боба ${i}` })
    await page.goto(`/chat/${GROUP}`)
    await expect(page.locator('[data-testid=message-text]').last()).toHaveText(`от боба ${i}`)
    const { texts, foreign } = await partsAreInert(page, '[data-slot=message] [data-testid=message-header]')
    expect(foreign).toEqual([])
    expect(texts, name).toContain(name.trim())
  }
  await nothingRan(page, ran)
})
