import { expect, test, type Page } from '@playwright/test'
import { control } from './service'

// Conversation 1 (alice–bob) holds 60 messages: the newest page of 50 opens, the rest comes on scrolling up.
test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

async function signIn(page: Page) {
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.locator('#login-password').press('Enter')
  await expect(page).not.toHaveURL(/\/login$/)
}

const inThread = (page: Page, text: string) => page.locator('[id^="msg-"]').getByText(text, { exact: true })
const viewport = (page: Page) =>
  page
    .locator('main [data-slot="scroll-area-viewport"]')
    .filter({ has: page.locator('[id^="msg-"]') })
    .last()

test('a conversation opens at its newest message, scrolls back through its history and shows a live message', async ({
  page,
  request,
}) => {
  await signIn(page)
  await page.goto('/chat/1')
  const newest = inThread(page, 'Привет! Как дела?')
  await expect(newest).toBeInViewport()

  // Of the newest page only the newest 50 items are drawn: messages and the date pills between
  // them. The seeded hour crosses midnight at some times of day, so a second pill may be drawn.
  const thread = page.locator('[id^="msg-"]')
  const pills = page.getByTestId('thread-date')
  await expect(async () => {
    expect((await thread.count()) + (await pills.count())).toBe(50)
  }).toPass({ timeout: 10_000 })
  // Scrolling up brings the older page in; the first message of the conversation ends on top.
  await expect(async () => {
    await viewport(page).evaluate((el) => (el.scrollTop = 0))
    await expect(inThread(page, 'Сообщение 1')).toBeInViewport({ timeout: 500 })
  }).toPass({ timeout: 10_000 })
  await expect(thread).toHaveCount(60)

  // Bob writes while alice reads the top: she is not moved, the jump-down button takes her down.
  await control(request, 'messages', { conversation_id: 1, login: 'bob', body: 'Ты здесь?' })
  await expect(inThread(page, 'Ты здесь?')).toHaveCount(1)
  await expect(inThread(page, 'Сообщение 1')).toBeInViewport()
  await page.getByTestId('thread-jump-down').click()
  await expect(inThread(page, 'Ты здесь?')).toBeInViewport()

  // Pinned to the bottom, the next one scrolls into view by itself.
  await control(request, 'messages', { conversation_id: 1, login: 'bob', body: 'Ответь, как сможешь' })
  await expect(inThread(page, 'Ответь, как сможешь')).toBeInViewport()
})
