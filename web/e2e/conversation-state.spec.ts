import { expect, test, type Locator, type Page } from '@playwright/test'
import { control, signInBeforeLoad } from './service'
import { shot } from './shots'

// What belongs to one conversation stays there, and what the thread and the panel show stays true.
// Conversation 1 is alice–bob (newest: bob's "Привет! Как дела?", one unread), 2 the group
// "Проект KAVRO" (alice owns it), 3 alice–carol.
test.beforeEach(async ({ page, request }) => {
  await control(request, 'reset')
  await signInBeforeLoad(page, request, 'alice')
})

const field = (page: Page) => page.getByTestId('composer-input')
const bubble = (page: Page, text: string): Locator =>
  page
    .locator('[id^="msg-"]')
    .filter({ has: page.getByTestId('message-text').getByText(text, { exact: true }) })
const panel = (page: Page) => page.getByTestId('chat-info-panel')

async function openChat(page: Page, id: number): Promise<void> {
  await page
    .getByTestId('conversation-row')
    .and(page.locator(`[data-id="${id}"]`))
    .click()
  await expect(page).toHaveURL(new RegExp(`/chat/${id}$`))
  await expect(field(page)).toBeEnabled()
}

/** A picture drawn in the page, picked through the composer's file input. */
async function attachPicture(page: Page, name: string): Promise<void> {
  await page.evaluate(async (fileName) => {
    const canvas = document.createElement('canvas')
    canvas.width = 320
    canvas.height = 200
    const g = canvas.getContext('2d')!
    g.fillStyle = '#7c3aed'
    g.fillRect(0, 0, 320, 200)
    g.fillStyle = '#fbbf24'
    g.fillRect(40, 40, 120, 120)
    const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'))
    const dt = new DataTransfer()
    dt.items.add(new File([blob], fileName, { type: 'image/png' }))
    const input = document.querySelector<HTMLInputElement>('[data-testid="composer-file-input"]')!
    input.files = dt.files
    input.dispatchEvent(new Event('change'))
  }, name)
}

/** Pixels between the thread's last message and the bottom of its view (0 when it is in full view). */
const belowView = (page: Page) =>
  page.evaluate(() => {
    const all = document.querySelectorAll('main [id^="msg-"]')
    const last = all[all.length - 1]
    const view = last?.closest('[data-slot="scroll-area-viewport"]')
    if (!last || !view) return Number.NaN
    return Math.max(0, Math.round(last.getBoundingClientRect().bottom - view.getBoundingClientRect().bottom))
  })

const HEADER_STOPS = [
  'chat-header-avatar',
  'chat-header-name',
  'chat-call-audio',
  'chat-call-video',
  'chat-info-toggle',
]

/**
 * The header's buttons and the thread in the order `key` reaches them from the focus, until both
 * were passed or the focus is back in the composer.
 */
async function tabStops(page: Page, key: 'Tab' | 'Shift+Tab'): Promise<string[]> {
  const stops: string[] = []
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press(key)
    const place = await page.evaluate(() => {
      const el = document.activeElement
      if (!el) return null
      if (el.closest('main header')) return el.getAttribute('data-testid')
      if (el.matches('[data-slot=scroll-area-viewport]') && el.querySelector('[id^="msg-"]')) return 'thread'
      return el.getAttribute('data-testid') === 'composer-input' ? 'composer' : null
    })
    if (place === 'composer') break
    if (place && !stops.includes(place)) stops.push(place)
    if (stops.length === HEADER_STOPS.length + 1) break
  }
  return stops
}

test('a draft, its picture and its reply stay with their chat; an edit ends with a switch', async ({
  page,
}) => {
  await page.goto('/chat/1')
  await expect(field(page)).toBeEnabled()
  // The keyboard from where the page puts it, the composer: Tab goes on through the page and
  // comes to the header's buttons before the thread; Shift+Tab goes back the same way.
  await expect(field(page)).toBeFocused()
  expect(await tabStops(page, 'Tab')).toEqual([...HEADER_STOPS, 'thread'])
  await field(page).focus()
  expect(await tabStops(page, 'Shift+Tab')).toEqual(['thread', ...[...HEADER_STOPS].reverse()])
  await bubble(page, 'Привет! Как дела?').getByTestId('message-text').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Ответить' }).click()
  await field(page).fill('черновик для Бориса')
  await attachPicture(page, 'для-бориса.png')
  await expect(page.getByTestId('composer-pending-item')).toHaveCount(1)

  await openChat(page, 3)
  await expect(field(page)).toHaveValue('')
  await expect(page.getByTestId('composer-pending-item')).toHaveCount(0)
  await expect(page.getByTestId('composer-reply-bar')).toHaveCount(0)
  await field(page).fill('привет Карине')
  await field(page).press('Enter')
  const sent = bubble(page, 'привет Карине')
  await expect(sent.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  await expect(sent.getByTestId('message-attachment')).toHaveCount(0)
  await expect(sent.getByTestId('reply-preview')).toHaveCount(0)

  // Another page and back: the draft is where it was left.
  await page.getByTestId('friends-button').click()
  await expect(page).toHaveURL(/\/friends$/)
  await openChat(page, 1)
  await expect(field(page)).toHaveValue('черновик для Бориса')
  await expect(page.getByTestId('composer-pending-item')).toHaveCount(1)
  await expect(page.getByTestId('composer-reply-bar')).toContainText('Привет! Как дела?')

  // An edit shows its own text over the draft and ends when the chat changes.
  await openChat(page, 3)
  await sent.getByTestId('message-text').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Редактировать' }).click()
  await expect(field(page)).toHaveValue('привет Карине')
  await openChat(page, 1)
  await expect(page.getByTestId('composer-edit-bar')).toHaveCount(0)
  await expect(field(page)).toHaveValue('черновик для Бориса')
  await field(page).press('Enter')
  const toBob = bubble(page, 'черновик для Бориса')
  await expect(toBob.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  await expect(toBob.locator('img')).toBeVisible()
  await openChat(page, 3)
  await expect(bubble(page, 'привет Карине')).toBeVisible()
  await expect(bubble(page, 'черновик для Бориса')).toHaveCount(0)
})

test('a failed send says so and goes again from its menu; a refused edit keeps the text', async ({
  page,
  request,
}) => {
  await page.goto('/chat/3')
  await expect(field(page)).toBeEnabled()
  const path = '/api/v1/chat/conversations/3/messages'
  await control(request, 'faults', { method: 'POST', path, status: 500, times: 1 })
  await field(page).fill('не дошло с первого раза')
  await field(page).press('Enter')
  const failed = bubble(page, 'не дошло с первого раза')
  await expect(failed.getByTestId('status')).toContainText('Не отправлено')

  await control(request, 'faults', { method: 'POST', path: '/api/v1/media/upload', status: 500, times: 1 })
  await attachPicture(page, 'не-ушла.png')
  await field(page).fill('с картинкой')
  await field(page).press('Enter')
  const picture = bubble(page, 'с картинкой')
  await expect(picture.getByTestId('upload-failed')).toContainText('Не отправлено')
  await shot(page, 'failed-sends')

  await failed.getByTestId('message-text').click({ button: 'right' })
  const menu = page.getByTestId('message-context-menu')
  await expect(menu.getByRole('menuitem')).toHaveText(['Отправить снова', 'Копировать сообщение', 'Удалить'])
  await expect(menu.getByTestId('menu-reactions')).toHaveCount(0)
  await shot(page, 'failed-menu')
  await menu.getByRole('menuitem', { name: 'Отправить снова' }).click()
  await expect(failed.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  await picture.getByTestId('message-resend').click()
  await expect(picture.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  await expect(picture.getByTestId('upload-failed')).toHaveCount(0)
  await expect(picture.locator('img')).toBeVisible()

  await control(request, 'faults', {
    method: 'PUT',
    path: `${path}/`,
    status: 403,
    body: { code: 'edit_window_closed', message: 'Сообщение уже нельзя изменить' },
  })
  await failed.getByTestId('message-text').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Редактировать' }).click()
  await field(page).fill('исправленный текст')
  await field(page).press('Enter')
  const bar = page.getByTestId('composer-edit-bar')
  await expect(bar.getByTestId('composer-bar-error')).toHaveText('Сообщение уже нельзя изменить')
  await expect(field(page)).toHaveValue('исправленный текст')
  await expect(failed.getByTestId('message-text')).toHaveText('не дошло с первого раза')
  await shot(page, 'refused-edit')
  await field(page).press('Enter')
  await expect(bar).toHaveCount(0)
  await expect(bubble(page, 'исправленный текст')).toBeVisible()
})

test('the thread stays at its newest message through every change of size', async ({ page, request }) => {
  // opened from another chat, with an unread message
  await page.goto('/chat/3')
  await expect(field(page)).toBeEnabled()
  await openChat(page, 1)
  const newest = bubble(page, 'Привет! Как дела?')
  await expect(newest).toBeInViewport()
  // the info panel opens beside the thread, whose text rewraps narrower
  await expect(panel(page)).toHaveAttribute('data-open', '')
  await expect.poll(() => belowView(page)).toBe(0)
  await page.reload()
  await expect(newest).toBeInViewport()
  await expect.poll(() => belowView(page)).toBe(0)
  await shot(page, 'opened-thread')

  const id = Number((await newest.getAttribute('id'))!.slice('msg-'.length))
  const last = page.locator(`[id="msg-${id}"]`)
  const long = Array.from({ length: 14 }, (_, i) => `Строка ${i + 1} длинного ответа`).join('\n')
  await control(request, 'messages/edit', { login: 'bob', message_id: id, body: long })
  await expect(last.getByTestId('message-text')).toContainText('Строка 14')
  await expect.poll(() => belowView(page)).toBe(0)
  await control(request, 'messages/react', { login: 'bob', message_id: id, emoji: 'fire' })
  await expect(last.getByTestId('message-reactions')).toBeVisible()
  await expect.poll(() => belowView(page)).toBe(0)
  await shot(page, 'grown-message')

  await last.getByTestId('message-text').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Ответить' }).click()
  await expect.poll(() => belowView(page)).toBe(0)
  await page.getByTestId('composer-bar-close').click()
  await expect(page.getByTestId('composer-reply-bar')).toHaveCount(0)
  await expect.poll(() => belowView(page)).toBe(0)
  await expect(page.getByTestId('thread-jump-down')).toHaveCount(0)
})

test('the info panel follows the chat: a new photo, a missing tab, long names, the narrow sheet', async ({
  page,
}) => {
  await page.goto('/chat/3')
  await expect(panel(page)).toHaveAttribute('data-open', '')
  await expect(panel(page).getByText('Нет фото и видео')).toBeVisible()
  await attachPicture(page, 'снимок.png')
  await field(page).press('Enter')
  const grid = panel(page).getByTestId('media-grid')
  await expect(grid.locator('[data-media-id]')).toHaveCount(1)

  const long = 'Очень длинное название квартального отчёта отдела продаж за третий квартал.pdf'
  await page.evaluate((name) => {
    const dt = new DataTransfer()
    dt.items.add(new File(['%PDF-1.4'], name, { type: 'application/pdf' }))
    const input = document.querySelector<HTMLInputElement>('[data-testid="composer-file-input"]')!
    input.files = dt.files
    input.dispatchEvent(new Event('change'))
  }, long)
  await field(page).press('Enter')
  // in the thread the file's box cuts the name the same way, and its tooltip gives it in full
  const inThread = page.locator('main [id^="msg-"] [data-testid=attachment-name]').last()
  await expect(inThread).toHaveAttribute('title', long)
  await expect(inThread.locator('span').last()).toHaveText('.pdf')
  await expect(inThread.locator('span').last()).toBeInViewport({ ratio: 1 })
  await shot(page, 'thread-file-name')
  await panel(page).getByRole('tab', { name: 'Файлы', exact: true }).click()
  const name = panel(page).getByTestId('tab-files').getByTestId('file-name')
  await expect(name).toHaveText(long)
  await expect(name).toHaveAttribute('title', long)
  // the stem gives way to one ellipsis; the extension stays in view
  await expect(name.locator('span').last()).toHaveText('.pdf')
  await expect(name.locator('span').last()).toBeInViewport({ ratio: 1 })
  await shot(page, 'panel-files')

  await openChat(page, 2)
  await panel(page).getByRole('tab', { name: 'Участники', exact: true }).click()
  const add = panel(page).getByTestId('members-add')
  await expect(add).toBeVisible()
  const [box, inside] = [await add.boundingBox(), await panel(page).boundingBox()]
  expect(box!.x + box!.width).toBeLessThanOrEqual(inside!.x + inside!.width)
  await shot(page, 'panel-members')
  await openChat(page, 1)
  await expect(panel(page).getByRole('tab', { name: 'Медиа', exact: true })).toHaveAttribute(
    'data-state',
    'active',
  )

  // Narrow: the panel is a sheet over the page, and Escape puts it away.
  await page.setViewportSize({ width: 900, height: 750 })
  await page.getByTestId('chat-info-toggle').click()
  await expect(panel(page)).toHaveAttribute('data-open', '')
  await page.keyboard.press('Escape')
  await expect(panel(page)).not.toHaveAttribute('data-open', '')
})
