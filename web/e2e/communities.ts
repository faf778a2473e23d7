// Helpers of the community specs: signed-in pages of seeded users, the service's community API
// as that user, and a drag as a person does it (the lists use their own drag, not the browser's).
import { expect, type APIRequestContext, type Browser, type Locator, type Page } from '@playwright/test'
import { control, SERVICE } from './service'

export interface Session {
  access_token: string
  refresh_token: string
  user_id: string
}

export async function session(request: APIRequestContext, login: string): Promise<Session> {
  return (await control(request, 'login', { login })) as Session
}

/** A page of that user in its own browser context, in the given theme. */
export async function signedInPage(
  browser: Browser,
  request: APIRequestContext,
  login: string,
  theme: 'light' | 'dark' | 'system' = 'light',
): Promise<{ page: Page; session: Session }> {
  const s = await session(request, login)
  const context = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1200, height: 750 } })
  await context.addInitScript(
    ({ s, theme }) => {
      localStorage.setItem('theme_preference', theme)
      if (localStorage.getItem('auth_token')) return
      localStorage.setItem('auth_token', s.access_token)
      localStorage.setItem('auth_refresh_token', s.refresh_token)
      localStorage.setItem('auth_user_id', s.user_id)
    },
    { s, theme },
  )
  return { page: await context.newPage(), session: s }
}

/** The community service as that user (REST, not through the page). */
export async function api<T = unknown>(
  request: APIRequestContext,
  s: Session,
  method: string,
  path: string,
  data?: unknown,
): Promise<T> {
  const res = await request.fetch(`${SERVICE}${path}`, {
    method,
    headers: { Authorization: `Bearer ${s.access_token}` },
    data,
  })
  if (!res.ok()) throw new Error(`${method} ${path} answered ${res.status()}: ${await res.text()}`)
  return (await res.json().catch(() => null)) as T
}

export const channelRow = (page: Page, name: string): Locator =>
  page.getByTestId('channel-row').filter({ has: page.getByText(name, { exact: true }) })

/** The members listed under the voice channel rows of the sidebar. */
export const voiceMembers = (page: Page): Locator =>
  page.getByTestId('voice-channel-members').getByTestId('voice-participant')

/** One listed member of a voice channel, by user id. */
export const voiceMember = (page: Page, userId: string): Locator =>
  voiceMembers(page).and(page.locator(`[data-user-id="${userId}"]`))

/** Opens community 1 and joins its seeded voice channel 3 "Общий" by a click on its row. */
export async function joinVoiceByClick(page: Page): Promise<void> {
  await page.goto('/c/1')
  await channelRow(page, 'Общий').click()
  await expect(page).toHaveURL(/\/c\/1\/channel\/3$/)
  await expectVoicePanel(page)
}

/** The joined voice channel's panel, connected: a first join loads the room client and the microphone. */
export async function expectVoicePanel(page: Page, name = 'Общий'): Promise<void> {
  const panel = page.getByTestId('active-voice-panel')
  await expect(panel.getByTestId('voice-panel-name')).toHaveText(name, { timeout: 30_000 })
  await expect(panel.getByTestId('voice-panel-status')).toContainText('Голосовой канал', { timeout: 30_000 })
}

export const communityRow = (page: Page, name: string): Locator =>
  page.getByTestId('community-row').and(page.getByLabel(name, { exact: true }))

/** Presses on `from`, travels past the lists' 40 px threshold, and lets go over the top of `to`. */
export async function drag(page: Page, from: Locator, to: Locator): Promise<void> {
  // A hover waits until the row takes the pointer itself: a dialog's shade that is still fading
  // out would take the press.
  await from.hover()
  const a = (await from.boundingBox())!
  const b = (await to.boundingBox())!
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 50, { steps: 8 })
  await page.mouse.move(b.x + b.width / 2, b.y + b.height * 0.3, { steps: 12 })
  await page.mouse.move(b.x + b.width / 2, b.y + b.height * 0.25, { steps: 4 })
  await page.mouse.up()
}

/** Opens the right-click menu of a target and chooses an item. */
export async function menuChoose(page: Page, target: Locator, item: string | RegExp): Promise<void> {
  await target.click({ button: 'right' })
  const menu = page.getByRole('menu').last()
  await expect(menu).toBeVisible()
  await menu.getByRole('menuitem', { name: item }).click()
}
