import { expect, test } from '@playwright/test'
import { channelRow, menuChoose, signedInPage } from './communities'
import { control } from './service'
import { shot } from './shots'

// Seeded: community 1 "KAVRO Community" (public, alice's) with the text channels "общий" (id 1) and
// "новости" (id 2).
test('alice hands out a guest link; a guest enters with a nickname, stays in its channel, writes, and is ended at expiry', async ({
  browser,
  request,
  baseURL,
}) => {
  test.setTimeout(90_000)
  await control(request, 'reset')
  const { page: alice } = await signedInPage(browser, request, 'alice')
  await alice.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseURL })

  let link = ''
  await test.step('alice makes a link for the text channel and copies it', async () => {
    await alice.goto('/c/1/channel/1')
    await menuChoose(alice, channelRow(alice, 'общий'), 'Ссылка для гостя')
    const dialog = alice.getByTestId('guest-invite-dialog')
    await expect(dialog).toContainText(
      'Гость войдёт в канал «общий» без регистрации — только по ссылке и нику.',
    )
    await expect(dialog.getByTestId('guest-invite-summary')).toHaveText(
      'действует 1 день · до 5 гостей · каждый до 1 час',
    )
    await dialog.getByTestId('guest-invite-toggle').click()
    await dialog.getByTestId('guest-invite-session').getByRole('button', { name: '15 минут' }).click()
    await expect(dialog.getByTestId('guest-invite-summary')).toHaveText(
      'действует 1 день · до 5 гостей · каждый до 15 минут',
    )
    await shot(alice, 'guest-invite-dialog-light')
    await dialog.getByTestId('guest-invite-create').click()
    await expect(alice.getByText('Ссылка скопирована', { exact: true }).first()).toBeVisible()
    const row = dialog.getByTestId('guest-invite-row').first()
    await expect(row.getByTestId('guest-invite-copy')).toHaveAttribute('data-copied', 'true')
    await expect(row.getByTestId('guest-invite-line')).toHaveText('до 5 · осталось 23 часа 59 минут')
    link = await alice.evaluate(() => navigator.clipboard.readText())
    expect(link).toMatch(new RegExp(`^${baseURL}/invite/[A-Za-z0-9_%-]+$`))
    await alice.keyboard.press('Escape')
  })

  // The guest sees the dark theme: the two themes are both in this run's pictures.
  const guestContext = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1200, height: 750 } })
  await guestContext.addInitScript(() => localStorage.setItem('theme_preference', 'dark'))
  const guest = await guestContext.newPage()
  await test.step('a visitor opens the link and enters with a nickname', async () => {
    await guest.goto(link)
    await expect(guest.getByRole('heading', { name: 'KAVRO Community' })).toBeVisible()
    await expect(guest.getByTestId('guest-invite-page')).toContainText('Приглашение в канал «общий»')
    await expect(guest.getByTestId('guest-invite-places')).toHaveText('Свободных мест: 5 из 5')
    await shot(guest, 'guest-invite-page-dark')
    await guest.getByTestId('guest-invite-enter').click()
    await expect(guest.getByTestId('guest-invite-error')).toHaveText('Введите ник')
    await guest.locator('#guest-nickname').fill('Гостья')
    await guest.locator('#guest-nickname').press('Enter')
    await expect(guest).toHaveURL(/\/guest\/1\/channel\/1$/)
    await expect(guest.getByTestId('guest-nickname')).toHaveText('Гостья')
    await expect(guest.getByTestId('guest-time-bar')).toContainText('Гостевой доступ · осталось 1')
    await expect(guest.getByTestId('channel-title')).toHaveText('общий')
    await shot(guest, 'guest-layout-dark')
  })

  await test.step('every other page sends the guest back to its channel', async () => {
    for (const path of ['/c', '/c/1/channel/2', '/guest/1/channel/2', '/guest/2/channel/4', '/settings']) {
      await guest.goto(path)
      await expect(guest).toHaveURL(/\/guest\/1\/channel\/1$/)
      await expect(guest.getByTestId('guest-layout')).toBeVisible()
    }
  })

  await test.step('the guest writes in the channel and alice reads it', async () => {
    await alice.goto('/c/1/channel/1')
    await expect(alice.getByTestId('channel-title')).toHaveText('общий')
    await guest.getByTestId('composer-input').fill('Привет от гостьи')
    await guest.getByTestId('composer-input').press('Enter')
    await expect(alice.getByTestId('message-text').filter({ hasText: 'Привет от гостьи' })).toBeVisible()
  })

  await test.step('the community settings list the link with its guest', async () => {
    await alice.getByTestId('open-community-settings').click()
    await alice.locator('[data-section=invites]').click()
    const card = alice.getByTestId('invite-card').filter({ hasText: link.split('/invite/')[1] })
    await expect(card.getByTestId('invite-card-channel')).toHaveText('#общий')
    await expect(card.getByTestId('invite-card-status')).toHaveText('Активна')
    await expect(card).toContainText('Гости: 1 / 5')
    await shot(alice, 'guest-invites-section-light')
    await alice.keyboard.press('Escape')
  })

  await test.step('at the end of the session the guest lands on the invite page with the note', async () => {
    await control(request, 'clock/advance', { seconds: 15 * 60 + 1 })
    await expect(guest).toHaveURL(/\/invite\/[^?]+\?expired=1$/, { timeout: 20_000 })
    await expect(guest.getByTestId('guest-invite-expired-note')).toHaveText(
      'Гостевая сессия закончилась — время доступа по ссылке истекло.',
    )
    expect(await guest.evaluate(() => localStorage.getItem('auth_token'))).toBeNull()
    await shot(guest, 'guest-invite-expired-dark')
  })
  await guestContext.close()
})
