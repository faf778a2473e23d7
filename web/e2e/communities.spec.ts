import { expect, test, type Page } from '@playwright/test'
import { api, channelRow, communityRow, drag, menuChoose, session, signedInPage } from './communities'
import { control } from './service'

// alice owns what she creates; bob joins it. Seeded: community 1 "KAVRO Community" (alice's, with
// "общий", "новости" and the voice channel "Общий"), community 2 bob's private club.
const MARKUP_NAME = '<img src=x onerror="window.__pwned=1">Клуб'

interface Lists {
  data: { channels: Array<{ id: string; name: string; category_id: string | null; position: number }> }
}

const toastSays = (page: Page, text: string) =>
  expect(page.getByText(text, { exact: true }).first()).toBeVisible()

async function nameIt(page: Page, text: string): Promise<void> {
  const dialog = page.getByTestId('rename-dialog')
  await dialog.getByTestId('rename-dialog-input').fill(text)
  await dialog.getByTestId('rename-dialog-save').click()
  await expect(dialog).toBeHidden()
}

async function confirmDeletion(page: Page, question: string): Promise<void> {
  const dialog = page.getByTestId('delete-channel-dialog')
  await expect(dialog).toContainText(question)
  await dialog.getByTestId('delete-channel-dialog-confirm').click()
  await expect(dialog).toBeHidden()
}

test('alice builds a community and bob joins it: channels, drag order, live chat, a private channel, roles, members', async ({
  browser,
  request,
}) => {
  test.setTimeout(90_000)
  await control(request, 'reset')
  const { page: alice, session: aliceSession } = await signedInPage(browser, request, 'alice')

  let communityId = ''
  await test.step('create a community whose name is markup: it shows as text', async () => {
    await alice.goto('/c')
    await alice.getByTestId('open-create-community').click()
    const dialog = alice.getByTestId('create-community-dialog')
    await dialog.getByTestId('create-community-submit').click()
    await expect(dialog.getByTestId('create-community-error')).toHaveText('Название обязательно')
    await dialog.getByTestId('create-community-name').fill(MARKUP_NAME)
    await expect(dialog.getByTestId('create-community-error')).toBeHidden()
    await dialog.getByTestId('create-community-public').click()
    await dialog.getByTestId('create-community-submit').click()
    await toastSays(alice, 'Сообщество создано')
    await expect(alice).toHaveURL(/\/c\/\d+$/)
    communityId = alice.url().split('/').pop()!
    await expect(alice.getByTestId('channel-sidebar-name')).toHaveText(MARKUP_NAME)
    expect(await alice.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined()
  })

  await test.step('add a category and channels', async () => {
    await alice.getByTestId('open-create-menu').click()
    await alice.getByTestId('create-category').click()
    await nameIt(alice, 'Разное')
    await expect(alice.getByTestId('category-header').filter({ hasText: 'Разное' })).toBeVisible()
    await menuChoose(
      alice,
      alice.getByTestId('category-header').filter({ hasText: 'Разное' }),
      'Создать текстовый канал',
    )
    await nameIt(alice, 'флуд')
    await toastSays(alice, 'Канал создан')
    await alice.getByTestId('open-create-menu').click()
    await alice.getByTestId('create-text-channel').click()
    await nameIt(alice, 'правила')
    await expect(alice.getByText('Общие каналы')).toBeVisible()
    await expect(channelRow(alice, 'правила')).toBeVisible()
  })

  await test.step('drag a channel into a category: the service keeps the order shown', async () => {
    const misc = alice.getByTestId('category').filter({ hasText: 'Разное' })
    await drag(alice, channelRow(alice, 'правила'), channelRow(alice, 'флуд'))
    await expect(misc.getByTestId('channel-row')).toHaveText(['правила', 'флуд'])
    await expect(alice.getByText('Общие каналы')).toBeHidden()
    await expect
      .poll(async () => {
        const lists = await api<Lists>(
          request,
          aliceSession,
          'GET',
          `/v1/communities/${communityId}/channels`,
        )
        const mine = lists.data.channels.filter((c) => ['правила', 'флуд'].includes(c.name))
        return mine.sort((a, b) => a.position - b.position).map((c) => c.name)
      })
      .toEqual(['правила', 'флуд'])
    await alice.reload()
    await expect(misc.getByTestId('channel-row')).toHaveText(['правила', 'флуд'])
  })

  const { page: bob } = await signedInPage(browser, request, 'bob')
  await test.step('bob joins and the two write live in a channel', async () => {
    await bob.goto(`/c/${communityId}`)
    await bob.getByTestId('join-community').click()
    await toastSays(bob, 'Вы присоединились к сообществу')
    await channelRow(bob, 'общий').click()
    await channelRow(alice, 'общий').click()
    await bob.getByTestId('composer-input').fill('Привет от Боба')
    await bob.getByTestId('composer-input').press('Enter')
    await expect(alice.getByTestId('message-text').filter({ hasText: 'Привет от Боба' })).toBeVisible()
    await alice.getByTestId('composer-input').fill('Привет, Боб!')
    await alice.getByTestId('composer-input').press('Enter')
    await expect(bob.getByTestId('message-text').filter({ hasText: 'Привет, Боб!' })).toBeVisible()
  })

  await test.step('a channel made private vanishes for bob', async () => {
    await menuChoose(alice, channelRow(alice, 'флуд'), 'Настройки канала')
    const dialog = alice.getByTestId('channel-settings')
    const everyoneRead = dialog.locator('[data-right=read]').first()
    await everyoneRead.click()
    await everyoneRead.click()
    await expect(everyoneRead).toHaveAttribute('data-state', 'deny')
    await dialog.getByTestId('channel-settings-save').click()
    await toastSays(alice, 'Права канала сохранены')
    await bob.reload()
    await expect(channelRow(bob, 'общий')).toBeVisible()
    await expect(channelRow(bob, 'флуд')).toHaveCount(0)
    await expect(channelRow(alice, 'флуд')).toBeVisible()
  })

  await test.step('a role and a member: the role opens the channel again for bob', async () => {
    await alice.getByTestId('open-community-settings').click()
    const settings = alice.getByTestId('community-settings')
    await settings.locator('[data-section=roles]').click()
    await settings.getByTestId('create-role').click()
    await settings.getByTestId('role-name').fill('Читатели')
    await settings.getByTestId('role-save').click()
    await toastSays(alice, 'Роль создана')
    await expect(settings.getByTestId('role-row').filter({ hasText: 'Читатели' })).toBeVisible()
    await settings.getByTestId('role-row').filter({ hasText: 'Читатели' }).getByTestId('edit-role').click()
    await settings.getByTestId('permission-search').fill('сообщ')
    await expect(settings.locator('[data-group=text] [data-testid=permission-label]')).toHaveText([
      'Читать сообщения',
      'Отправлять сообщения',
      'Управлять сообщениями',
    ])
    await settings.getByRole('button', { name: 'Управлять сообщениями' }).click()
    await settings.getByTestId('role-save').click()
    await toastSays(alice, 'Роль обновлена')

    await settings.locator('[data-section=members]').click()
    const bobRow = settings.getByTestId('member-row').filter({ hasText: /Борис|bob/ })
    await bobRow.getByTestId('edit-member').click()
    const editor = settings.getByTestId('member-editor')
    await editor.getByTestId('member-nickname').fill('Бобби')
    await editor.getByTestId('member-role-chip').filter({ hasText: 'Читатели' }).click()
    await editor.getByTestId('member-save').click()
    await toastSays(alice, 'Участник обновлён')
    await expect(settings.getByTestId('member-row').filter({ hasText: 'Бобби' })).toContainText('Читатели')
    await alice.keyboard.press('Escape')

    await menuChoose(alice, channelRow(alice, 'флуд'), 'Настройки канала')
    const dialog = alice.getByTestId('channel-settings')
    await dialog.locator('[data-right=read][data-row^="role:"]').nth(1).click()
    await dialog.getByTestId('channel-settings-save').click()
    await toastSays(alice, 'Права канала сохранены')
    await bob.reload()
    await expect(channelRow(bob, 'флуд')).toBeVisible()
  })

  await test.step('rename a channel, delete a category: its channels stay', async () => {
    await menuChoose(alice, channelRow(alice, 'флуд'), 'Переименовать')
    await nameIt(alice, 'оффтоп')
    await toastSays(alice, 'Канал переименован')
    await menuChoose(
      alice,
      alice.getByTestId('category-header').filter({ hasText: 'Разное' }),
      'Удалить категорию',
    )
    await confirmDeletion(alice, 'Вы уверены, что хотите удалить категорию «\u2068Разное\u2069»?')
    await toastSays(alice, 'Категория удалена')
    await expect(alice.getByTestId('category-header').filter({ hasText: 'Разное' })).toHaveCount(0)
    await expect(alice.getByText('Общие каналы')).toBeVisible()
    await expect(channelRow(alice, 'оффтоп')).toBeVisible()
    await menuChoose(alice, channelRow(alice, 'правила'), 'Удалить')
    await confirmDeletion(alice, 'Вы уверены, что хотите удалить канал «\u2068правила\u2069»?')
    await toastSays(alice, 'Канал удален')
    await expect(channelRow(alice, 'правила')).toHaveCount(0)
  })
})

test('a fast switch from one community to another shows only the second, however late the first answers', async ({
  browser,
  request,
}) => {
  await control(request, 'reset')
  const alice = await session(request, 'alice')
  const second = await api<{ id: string }>(request, alice, 'POST', '/v1/communities', {
    name: 'Второе',
    description: '',
    is_public: true,
  })
  await api(request, alice, 'POST', `/v1/communities/${second.id}/channels`, {
    type: 'text',
    name: 'только-здесь',
  })
  const { page } = await signedInPage(browser, request, 'alice')
  await page.goto('/c')
  await expect(communityRow(page, 'Второе')).toBeVisible()
  await control(request, 'faults', {
    path: '/v1/communities/1/',
    delay_ms: 1500,
    pass_through: true,
    times: 10,
  })
  await communityRow(page, 'KAVRO Community').click()
  await communityRow(page, 'Второе').click()
  await expect(channelRow(page, 'только-здесь')).toBeVisible()
  await page.waitForTimeout(2000)
  await expect(channelRow(page, 'новости')).toHaveCount(0)
  await expect(page.getByTestId('channel-sidebar-name')).toHaveText('Второе')
  await expect(page.getByTestId('open-community-settings')).toBeVisible()
})

test('a draft or an edit begun in one channel is not in the next', async ({ browser, request }) => {
  await control(request, 'reset')
  const { page } = await signedInPage(browser, request, 'alice')
  await page.goto('/c/1/channel/1')
  const field = page.getByTestId('composer-input')
  await expect(field).toBeEnabled()
  await field.fill('черновик для общего')
  await channelRow(page, 'новости').click()
  await expect(page.getByTestId('channel-title')).toHaveText('новости')
  await expect(field).toBeEnabled()
  await expect(field).toHaveValue('')

  await channelRow(page, 'общий').click()
  const own = page.getByTestId('message-text').filter({ hasText: 'Добро пожаловать в сообщество!' })
  await own.click({ button: 'right' })
  const menu = page.getByTestId('message-context-menu')
  await expect(menu.locator('[data-item=reply]')).toHaveCount(0)
  await expect(menu.locator('[data-item=delete]')).toHaveCount(0)
  await menu.locator('[data-item=edit]').click()
  await expect(field).toHaveValue('Добро пожаловать в сообщество!')
  await channelRow(page, 'новости').click()
  await expect(page.getByTestId('channel-title')).toHaveText('новости')
  await expect(field).toHaveValue('')
  await expect(page.getByText('Редактирование')).toHaveCount(0)
})
