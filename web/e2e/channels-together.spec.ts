import { expect, test, type Page } from '@playwright/test'
import { api, channelRow, menuChoose, session, signedInPage } from './communities'
import { control } from './service'
import { shotThemes } from './shots'

// Seeded: community 1 "KAVRO Community" of alice, where bob is a member, with the text channels
// 1 "общий" and 2 "новости" and the voice channel 3 "Общий"; alice ⇄ bob is conversation 1.
const SEND_MESSAGES = 2048

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

const texts = (page: Page) => page.getByTestId('message-text')
const viewport = (page: Page) => page.locator('main [data-slot="scroll-area-viewport"]')

async function say(page: Page, text: string): Promise<void> {
  await page.getByTestId('composer-input').fill(text)
  await page.getByTestId('composer-input').press('Enter')
  await expect(page.locator('[data-testid=status][data-status=sending]')).toHaveCount(0)
}

async function openChannel(page: Page, name: string): Promise<void> {
  await channelRow(page, name).click()
  await expect(page.getByTestId('channel-title')).toHaveText(name)
}

test('what bob writes in a channel alice is not looking at is there when she opens it, without losing her place', async ({
  browser,
  request,
}) => {
  test.setTimeout(60_000)
  const { page: alice } = await signedInPage(browser, request, 'alice')
  const { page: bob } = await signedInPage(browser, request, 'bob')
  await bob.goto('/c/1/channel/2')
  await expect(bob.getByTestId('channel-title')).toHaveText('новости')
  const news = Number(await bob.getByTestId('channel-page').getAttribute('data-conversation-id'))
  // a history long enough to scroll
  for (let i = 1; i <= 30; i++)
    await control(request, 'messages', { conversation_id: news, login: 'bob', body: `старое ${i}` })

  await alice.goto('/c/1/channel/2')
  await expect(texts(alice).last()).toHaveText('старое 30')
  await openChannel(alice, 'общий')

  await say(bob, 'пока тебя не было')
  await say(bob, 'и ещё одно')
  await openChannel(alice, 'новости')
  await expect(texts(alice).filter({ hasText: 'пока тебя не было' })).toHaveCount(1)
  await expect(texts(alice).last()).toHaveText('и ещё одно')
  await expect(texts(alice).filter({ hasText: /^(старое 30|пока тебя не было|и ещё одно)$/ })).toHaveText([
    'старое 30',
    'пока тебя не было',
    'и ещё одно',
  ])

  await test.step('back and forth: the next one is there too', async () => {
    await openChannel(alice, 'общий')
    await say(bob, 'третье')
    await openChannel(alice, 'новости')
    await expect(texts(alice).last()).toHaveText('третье')
  })

  await test.step('alice scrolls up while the channel catches up: she stays where she is', async () => {
    await openChannel(alice, 'общий')
    await say(bob, 'четвёртое')
    await control(request, 'faults', {
      method: 'GET',
      path: `/api/v1/chat/conversations/${news}/messages`,
      delay_ms: 2500,
      pass_through: true,
    })
    await openChannel(alice, 'новости')
    await expect(texts(alice).last()).toHaveText('третье')
    await viewport(alice).evaluate((el) => (el.scrollTop = 0))
    await expect(alice.getByTestId('thread-unseen')).toBeVisible({ timeout: 10_000 })
    expect(await viewport(alice).evaluate((el) => el.scrollTop)).toBeLessThan(50)
    await alice.getByTestId('thread-jump-down').click()
    await expect(texts(alice).last()).toHaveText('четвёртое')
    await expect(texts(alice).filter({ hasText: 'третье' })).toHaveCount(1)
  })
})

test('a chat whose socket was away while it was not open gets what came meanwhile', async ({
  browser,
  request,
}) => {
  test.setTimeout(60_000)
  const { page: alice } = await signedInPage(browser, request, 'alice')
  const { page: bob } = await signedInPage(browser, request, 'bob')
  const rowOf = (page: Page, name: string) => page.getByTestId('conversation-row').filter({ hasText: name })
  await alice.goto('/chat/1')
  await expect(texts(alice).first()).toBeVisible()
  await rowOf(alice, 'Карина Смирнова').click()
  await expect(alice).toHaveURL(/\/chat\/3$/)
  await bob.goto('/chat/1')

  await control(request, 'ws/refuse', { ms: 3000 })
  await control(request, 'ws/drop', { login: 'alice' })
  await say(bob, 'пока ты была без связи')
  // the list is refreshed once the socket is back
  await expect(rowOf(alice, 'Борис Петров')).toContainText('пока ты была без связи', { timeout: 20_000 })
  await rowOf(alice, 'Борис Петров').click()
  await expect(texts(alice).filter({ hasText: 'пока ты была без связи' })).toHaveCount(1)
  await expect(texts(alice).last()).toHaveText('пока ты была без связи')
})

test('a member without the right to write: the composer says why; a right taken away while the channel is open', async ({
  browser,
  request,
}) => {
  const owner = await session(request, 'alice')
  await api(request, owner, 'PUT', '/v1/channels/2/permissions', {
    user_id: 'user-bob',
    allow: 0,
    deny: SEND_MESSAGES,
  })
  const { page: bob } = await signedInPage(browser, request, 'bob', 'system')
  await bob.goto('/c/1/channel/2')
  const denied = bob.getByTestId('channel-send-denied')
  await expect(denied).toHaveText('Вы не можете писать в этом канале: у вас нет права «Отправлять сообщения»')
  await expect(bob.getByTestId('composer-input')).toHaveCount(0)
  await expect(bob.getByText('Сообщений пока нет')).toBeVisible()
  await shotThemes(bob, 'channel-send-denied')

  await openChannel(bob, 'общий')
  await expect(denied).toHaveCount(0)
  await say(bob, 'до запрета')
  await api(request, owner, 'PUT', '/v1/channels/1/permissions', {
    user_id: 'user-bob',
    allow: 0,
    deny: SEND_MESSAGES,
  })
  await bob.getByTestId('composer-input').fill('можно сюда?')
  await bob.getByTestId('composer-input').press('Enter')
  const bubble = bob.locator('[id^="msg-"]').filter({ hasText: 'можно сюда?' })
  await expect(bubble.getByTestId('message-refusal')).toHaveText('Недостаточно прав, чтобы писать сюда')
  await expect(bubble.getByTestId('status')).toContainText('Не отправлено')
  await expect(bubble.getByTestId('message-resend')).toHaveCount(0)
  // the rights came again: the composer follows the one taken away
  await expect(denied).toBeVisible()
  await expect(bob.getByTestId('composer-input')).toHaveCount(0)
  await shotThemes(bob, 'channel-send-refused')

  await bubble.getByTestId('message-text').click({ button: 'right' })
  const menu = bob.getByTestId('message-context-menu')
  await expect(menu.locator('[data-item]')).toHaveText(['Копировать сообщение', 'Удалить'])
  await menu.locator('[data-item=delete]').click()
  await bob.getByTestId('delete-message-confirm').click()
  await expect(bubble).toHaveCount(0)
  // nor is an edit offered where the composer is not
  await texts(bob).filter({ hasText: 'до запрета' }).click({ button: 'right' })
  await expect(menu.locator('[data-item]')).toHaveText(['Копировать сообщение', 'Переслать'])
})

test('the owner deletes the open channel: the next one opens; one gone by another hand is "Канал не найден" alone', async ({
  browser,
  request,
}) => {
  const { page: alice } = await signedInPage(browser, request, 'alice')
  const { page: bob } = await signedInPage(browser, request, 'bob', 'system')
  await alice.goto('/c/1/channel/2')
  await expect(alice.getByTestId('channel-title')).toHaveText('новости')
  await bob.goto('/c/1/channel/2')
  await expect(bob.getByTestId('channel-title')).toHaveText('новости')

  await menuChoose(alice, channelRow(alice, 'новости'), 'Удалить')
  await alice.getByTestId('delete-channel-dialog-confirm').click()
  await expect(alice).toHaveURL(/\/c\/1\/channel\/1$/)
  await expect(alice.getByTestId('channel-title')).toHaveText('общий')

  await test.step('bob learns of it from the service when he writes', async () => {
    await bob.getByTestId('composer-input').fill('есть кто?')
    await bob.getByTestId('composer-input').press('Enter')
    const page = bob.getByTestId('channel-page')
    await expect(page.getByTestId('channel-not-found')).toHaveText('Канал не найден')
    await expect(page.locator('header, [data-slot=skeleton]')).toHaveCount(0)
    await expect(channelRow(bob, 'новости')).toHaveCount(0)
    await shotThemes(bob, 'channel-not-found')
    await openChannel(bob, 'общий')
  })

  await test.step('a link to it opened later says the same', async () => {
    await bob.goto('/c/1/channel/2')
    await expect(bob.getByTestId('channel-not-found')).toBeVisible()
    await expect(bob.locator('[data-testid=channel-page] [data-slot=skeleton]')).toHaveCount(0)
    await openChannel(bob, 'общий')
  })

  await test.step('the last channel gone leaves the community page', async () => {
    await menuChoose(alice, channelRow(alice, 'Общий'), 'Удалить')
    await alice.getByTestId('delete-channel-dialog-confirm').click()
    await expect(alice).toHaveURL(/\/c\/1\/channel\/1$/)
    await menuChoose(alice, channelRow(alice, 'общий'), 'Удалить')
    await alice.getByTestId('delete-channel-dialog-confirm').click()
    await expect(alice).toHaveURL(/\/c\/1$/)
  })
})

test('the role list’s "Создать роль" is clear of the dialog’s close button', async ({ browser, request }) => {
  const { page: alice } = await signedInPage(browser, request, 'alice', 'system')
  await alice.goto('/c/1')
  await alice.getByTestId('open-community-settings').click()
  const settings = alice.getByTestId('community-settings')
  await settings.locator('[data-section=roles]').click()
  const create = (await settings.getByTestId('create-role').boundingBox())!
  const close = (await alice.getByRole('dialog').getByRole('button', { name: 'Close' }).boundingBox())!
  const apart =
    create.x + create.width <= close.x ||
    close.x + close.width <= create.x ||
    create.y + create.height <= close.y ||
    close.y + close.height <= create.y
  expect(apart).toBe(true)
  await shotThemes(alice, 'community-roles')
  await settings.getByTestId('create-role').click()
  await expect(settings.getByTestId('role-name')).toBeVisible()
  await shotThemes(alice, 'community-role-editor')
})
