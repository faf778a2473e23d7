import { readFile } from 'node:fs/promises'
import { expect, test, type Locator, type Page } from '@playwright/test'
import { control, SERVICE } from './service'

// One sitting of alice in her chat with bob, as she uses it: her own actions through the menus and
// the keyboard, and bob's through the service, seen without a reload. Conversation 1 is alice–bob,
// its newest message bob's "Привет! Как дела?"; conversation 2 is the group "Проект KAVRO".
const BOB_CHAT = 1
const NEWEST = 'Привет! Как дела?'

interface Sent {
  id: number
}

const bubble = (page: Page, text: string): Locator =>
  page
    .locator('[id^="msg-"]')
    .filter({ has: page.getByTestId('message-text').getByText(text, { exact: true }) })

async function menuOf(page: Page, message: Locator): Promise<Locator> {
  await message.getByTestId('message-text').click({ button: 'right' })
  const menu = page.getByTestId('message-context-menu')
  await expect(menu).toBeVisible()
  return menu
}

async function choose(page: Page, message: Locator, item: string): Promise<void> {
  const menu = await menuOf(page, message)
  await menu.getByRole('menuitem', { name: item }).click()
  await expect(menu).toBeHidden()
}

const messageId = async (message: Locator) => Number((await message.getAttribute('id'))!.slice('msg-'.length))

test('alice sends, answers, edits, reacts, forwards, deletes and saves; bob writes, edits and reacts live', async ({
  page,
  request,
}) => {
  test.setTimeout(60_000)
  await control(request, 'reset')

  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.locator('#login-password').press('Enter')
  await page.getByTestId('conversation-row').filter({ hasText: 'Борис Петров' }).click()
  await expect(page).toHaveURL(new RegExp(`/chat/${BOB_CHAT}$`))
  const field = page.getByTestId('composer-input')
  await expect(field).toBeFocused()
  await expect(bubble(page, NEWEST)).toBeInViewport()

  await test.step('send a text', async () => {
    await field.fill('Привет, Боб')
    await field.press('Enter')
    await expect(field).toHaveValue('')
    const mine = bubble(page, 'Привет, Боб')
    await expect(mine.getByTestId('status')).toHaveAttribute('data-status', 'sent')
    await expect(mine).toBeInViewport()
  })

  await test.step('reply to bob', async () => {
    await choose(page, bubble(page, NEWEST), 'Ответить')
    await expect(page.getByTestId('composer-reply-bar').getByTestId('composer-bar-preview')).toHaveText(
      NEWEST,
    )
    await expect(field).toBeFocused()
    await field.pressSequentially('Всё хорошо')
    await field.press('Enter')
    await expect(page.getByTestId('composer-reply-bar')).toHaveCount(0)
    const answer = bubble(page, 'Всё хорошо')
    await expect(answer.getByTestId('reply-text')).toHaveText(NEWEST)
    await expect(answer.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  })

  await test.step('edit her message', async () => {
    await choose(page, bubble(page, 'Привет, Боб'), 'Редактировать')
    await expect(page.getByTestId('composer-edit-bar')).toBeVisible()
    await expect(field).toHaveValue('Привет, Боб')
    await field.fill('Привет, Борис')
    await field.press('Enter')
    await expect(page.getByTestId('composer-edit-bar')).toHaveCount(0)
    const edited = bubble(page, 'Привет, Борис')
    await expect(edited.getByTestId('message-footer')).toContainText('изм.')
    await expect(bubble(page, 'Привет, Боб')).toHaveCount(0)
  })

  await test.step('react to bob', async () => {
    const menu = await menuOf(page, bubble(page, NEWEST))
    await menu.locator('[data-reaction="heart"]').click()
    await expect(menu).toBeHidden()
    const chip = bubble(page, NEWEST).getByTestId('reaction-chip')
    await expect(chip).toHaveCount(1)
    await expect(chip).toHaveText('\u2764\uFE0F')
    await expect(chip).toHaveAttribute('data-self', 'true')
  })

  await test.step('forward to the group and see it there', async () => {
    await choose(page, bubble(page, NEWEST), 'Переслать')
    const picker = page.getByTestId('forward-picker')
    await expect(picker).toBeVisible()
    await picker.getByTestId('forward-search').fill('проект')
    await picker.getByRole('button', { name: /Проект KAVRO/ }).click()
    await expect(picker).toBeHidden()
    await page.getByTestId('conversation-row').filter({ hasText: 'Проект KAVRO' }).click()
    const forwarded = bubble(page, NEWEST)
    await expect(forwarded.getByTestId('forwarded')).toHaveText('Переслано от Борис Петров')
    await page.getByTestId('conversation-row').filter({ hasText: 'Борис Петров' }).click()
    await expect(bubble(page, 'Привет, Борис')).toBeVisible()
  })

  await test.step('delete her message for everyone', async () => {
    const doomed = bubble(page, 'Привет, Борис')
    const id = await messageId(doomed)
    await choose(page, doomed, 'Удалить')
    const dialog = page.getByTestId('delete-message-dialog')
    await expect(dialog.getByText('Удалить сообщение')).toBeVisible()
    await expect(dialog.getByTestId('delete-for-everyone')).toHaveAttribute('data-state', 'checked')
    await dialog.getByTestId('delete-message-confirm').click()
    await expect(dialog).toBeHidden()
    await expect(page.locator(`#msg-${id}`)).toHaveCount(0)
    // gone for bob too: the service no longer holds it for him
    await expect(
      control(request, 'messages/react', { login: 'bob', message_id: id, emoji: 'fire' }),
    ).rejects.toThrow(/404/)
  })

  await test.step('bob writes, edits and reacts, and it shows without a reload', async () => {
    const sent = (await control(request, 'messages', {
      conversation_id: BOB_CHAT,
      login: 'bob',
      body: 'Что нового?',
    })) as Sent
    await expect(bubble(page, 'Что нового?')).toBeInViewport()
    await control(request, 'messages/edit', { login: 'bob', message_id: sent.id, body: 'Что у тебя нового?' })
    const edited = page.locator(`#msg-${sent.id}`)
    await expect(edited.getByTestId('message-text')).toHaveText('Что у тебя нового?')
    await expect(edited.getByTestId('message-footer')).toContainText('изм.')

    const answer = bubble(page, 'Всё хорошо')
    await control(request, 'messages/react', {
      login: 'bob',
      message_id: await messageId(answer),
      emoji: 'thumbs-up',
    })
    const chip = answer.getByTestId('reaction-chip')
    await expect(chip).toHaveText('\u{1F44D}')
    await expect(chip).not.toHaveAttribute('data-self')
  })

  await test.step('save a file bob sends', async () => {
    const bytes = Buffer.from('%PDF-1.4\nотчёт за квартал\n%%EOF\n')
    const bob = (await control(request, 'login', { login: 'bob' })) as { access_token: string }
    const upload = await request.post(`${SERVICE}/api/v1/media/upload`, {
      headers: { Authorization: `Bearer ${bob.access_token}` },
      multipart: { file: { name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: bytes } },
    })
    expect(upload.ok()).toBe(true)
    const { media_id } = (await upload.json()) as { media_id: string }
    await control(request, 'messages', {
      conversation_id: BOB_CHAT,
      login: 'bob',
      body: 'Отчёт',
      attachments: [{ type: 'file', media_id, file_name: 'отчёт.pdf', mime_type: 'application/pdf' }],
    })
    const file = bubble(page, 'Отчёт').getByTestId('attachment-file')
    await expect(file.getByTestId('attachment-name')).toHaveText('отчёт.pdf')

    const downloading = page.waitForEvent('download')
    await file.click()
    const download = await downloading
    expect(download.suggestedFilename()).toBe('отчёт.pdf')
    expect(await readFile((await download.path())!)).toEqual(bytes)
    // the app stays where it was
    await expect(page).toHaveURL(new RegExp(`/chat/${BOB_CHAT}$`))

    // the bubble's menu saves the same file
    const again = page.waitForEvent('download')
    await choose(page, bubble(page, 'Отчёт'), 'Сохранить')
    expect((await again).suggestedFilename()).toBe('отчёт.pdf')
  })
})
