// Views read as a new user would read them: nothing cut off without a way to read it, nothing
// covered, every control named in Russian, and what another person did shown without a reload.
import { expect, test, type Locator, type Page } from '@playwright/test'
import { control, signInBeforeLoad } from './service'
import { shot } from './shots'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

/** The element shows all of its text: nothing hidden by overflow, sideways or downwards. */
async function showsAll(locator: Locator, what: string): Promise<void> {
  const { scroll, client } = await locator.evaluate((el) => ({
    scroll: [el.scrollWidth, el.scrollHeight],
    client: [el.clientWidth, el.clientHeight],
  }))
  expect(scroll[0], `${what}: width`).toBeLessThanOrEqual(client[0])
  expect(scroll[1], `${what}: height`).toBeLessThanOrEqual(client[1])
}

/** Nothing lies over the middle of the element: a click there reaches it. */
async function uncovered(page: Page, locator: Locator, what: string): Promise<void> {
  const box = (await locator.boundingBox())!
  const reached = await locator.evaluate(
    (el, [x, y]) => {
      const top = document.elementFromPoint(x, y)
      return !!top && (el === top || el.contains(top))
    },
    [box.x + box.width / 2, box.y + box.height / 2],
  )
  expect(reached, `${what} is not covered`).toBe(true)
}

test('the group member menu shows "Сделать администратором" whole at every width', async ({
  page,
  request,
}) => {
  await signInBeforeLoad(page, request, 'alice')
  for (const width of [800, 1200, 1600]) {
    await page.setViewportSize({ width, height: 750 })
    await page.goto('/chat/2')
    await expect(page.getByTestId('chat-header-name')).toBeVisible()
    const panel = page.getByTestId('chat-info-panel')
    // the panel remembers whether it was open; open it either way
    if (!(await panel.getByRole('tab', { name: 'Участники', exact: true }).isVisible()))
      await page.getByTestId('chat-info-toggle').click()
    await panel.getByRole('tab', { name: 'Участники', exact: true }).click()
    await panel.getByTestId('member-row').filter({ hasText: 'Карина' }).getByTestId('member-menu').click()
    const item = page.getByRole('menuitem', { name: 'Сделать администратором' })
    await expect(item).toBeVisible()
    await showsAll(page.locator('[role=menu]'), `the menu at ${width} px`)
    const [itemBox, menuBox] = [await item.boundingBox(), await page.locator('[role=menu]').boundingBox()]
    expect(itemBox!.x + itemBox!.width, `the item inside the menu at ${width} px`).toBeLessThanOrEqual(
      menuBox!.x + menuBox!.width + 0.5,
    )
    expect(menuBox!.x + menuBox!.width, `the menu inside the window at ${width} px`).toBeLessThanOrEqual(
      width,
    )
    await shot(page, `member-menu-${width}`)
    await page.keyboard.press('Escape')
  }
})

test('the notifications popover shows whole names and actions, and a toast leaves "Обновить" free', async ({
  page,
  request,
}) => {
  // a long name, as people have them
  await control(request, 'profile', {
    login: 'carol',
    first_name: 'Карина-Александра',
    last_name: 'Смирнова-Преображенская',
  })
  await control(request, 'profile', {
    login: 'newbie',
    first_name: 'Никодим',
    last_name: 'Новоприбывший-Длинноименный',
  })
  await control(request, 'contacts/edge', { from: 'newbie', to: 'alice' })
  await signInBeforeLoad(page, request, 'alice')
  await page.setViewportSize({ width: 800, height: 700 })
  await page.goto('/')
  await page.getByTestId('notifications-bell').click()
  const panel = page.getByTestId('notifications-panel')
  const items = panel.getByTestId('notification-item')
  await expect(items).toHaveCount(2)
  for (const name of ['Карина-Александра Смирнова-Преображенская', 'Никодим Новоприбывший-Длинноименный'])
    await showsAll(panel.getByText(name, { exact: true }), name)
  for (const button of await items.getByRole('button').all()) await showsAll(button, 'an action')
  await shot(page, 'notifications-800')

  // hiding one raises a toast; the refresh button stays free to click
  await items.filter({ hasText: 'Никодим' }).getByRole('button', { name: 'Скрыть' }).click()
  const toast = page.locator('[data-sonner-toast]')
  await expect(toast).toContainText('Контакт скрыт')
  // once it has slid into its place
  await expect.poll(async () => (await toast.boundingBox())?.y ?? 0).toBeGreaterThanOrEqual(20)
  const refresh = panel.getByRole('button', { name: 'Обновить' })
  await uncovered(page, refresh, '"Обновить"')
  await shot(page, 'notifications-800-toast')
  await refresh.click()
  await expect(items).toHaveCount(1)
})

test('the icon rail at 800 px: an empty list is a named mark, every control has a Russian name', async ({
  page,
  request,
  browser,
}) => {
  // a user with no conversation yet, the profile set up
  await control(request, 'profile', { login: 'newbie', nickname: 'nina_rail', first_name: 'Нина' })
  await signInBeforeLoad(page, request, 'newbie')
  await page.setViewportSize({ width: 800, height: 700 })
  await page.goto('/')
  const sidebar = page.getByTestId('chat-sidebar')
  const empty = sidebar.getByTestId('list-empty')
  await expect(empty).toHaveAttribute('aria-label', 'Пока нет личных бесед')
  await expect(empty).toHaveText('')
  const box = (await empty.boundingBox())!
  expect(box.width).toBeLessThanOrEqual(64)
  await shot(page, 'rail-empty-800')

  // alice's rail, with conversations and communities
  const alice = await browser.newContext({ locale: 'ru-RU', viewport: { width: 800, height: 700 } })
  const alicePage = await alice.newPage()
  await signInBeforeLoad(alicePage, request, 'alice')
  for (const path of ['/', '/c']) {
    await alicePage.goto(new URL(path, page.url()).href)
    const rail = alicePage.getByTestId('chat-sidebar')
    await expect(rail.getByTestId('settings-button')).toBeVisible()
    await expect(
      rail.locator(path === '/' ? '[data-testid=conversation-row]' : '[data-testid=mode-community]').first(),
    ).toBeVisible()
    const names = await rail
      .locator('button, [role=button]')
      .evaluateAll((all) =>
        all.map(
          (el) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim() || el.outerHTML.slice(0, 80),
        ),
      )
    for (const name of names) expect(name, `a control of the rail at ${path}`).toMatch(/\p{L}{3}/u)
  }
  await alice.close()

  // the toast region is named in Russian too
  await expect(page.locator('section[aria-live]').first()).toHaveAttribute(
    'aria-label',
    /^Всплывающие сообщения/,
  )
})

test('the reaction row names its emoji in Russian ("Огонь", not "fire")', async ({ page, request }) => {
  await signInBeforeLoad(page, request, 'alice')
  await page.goto('/chat/1')
  await page.locator('[id^="msg-"]').last().click({ button: 'right' })
  const fire = page.locator('[data-reaction="fire"]')
  await expect(fire).toHaveAttribute('title', 'Огонь')
  await expect(page.getByRole('button', { name: 'Огонь' })).toBeVisible()
})

test('"Заявка отправлена" in an open "Добавить друзей" becomes "В друзьях" once the other person accepts', async ({
  page,
  request,
  browser,
}) => {
  // bob asked carol (seeded); bob waits with the dialog open, carol accepts in her own window
  await signInBeforeLoad(page, request, 'bob')
  await page.goto('/')
  await page.getByTestId('add-friends').click()
  const dialog = page.getByTestId('add-friends-modal')
  await dialog.getByTestId('user-search').fill('Карина')
  const action = dialog.locator('[data-user-id="user-carol"] [data-action="match"]')
  await expect(action).toHaveText('Заявка отправлена')

  const carol = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1200, height: 750 } })
  const carolPage = await carol.newPage()
  await signInBeforeLoad(carolPage, request, 'carol')
  await carolPage.goto(new URL('/friends', page.url()).href)
  const friends = carolPage.getByTestId('friends-page')
  await friends.getByTestId('tab-requests').click()
  await friends.getByTestId('incoming-requests').getByRole('button', { name: 'Принять' }).click()
  await expect(carolPage.getByText('Друг добавлен')).toBeVisible()

  await expect(action).toHaveText('В друзьях')
  await expect(action).toBeDisabled()
  await carol.close()
})
