import { expect, test, type Page } from '@playwright/test'
import { channelRow, menuChoose, signedInPage } from './communities'
import { control } from './service'
import { mediaArgs } from './chromium.mjs'

// Fake devices, so the microphone tab shows its device list.
test.use({ launchOptions: { executablePath: '/usr/bin/chromium', args: mediaArgs() } })

// Pictures of the sign-in page in both themes, for a person to look at (not compared).
for (const theme of ['light', 'dark'] as const) {
  test(`sign-in page in the ${theme} theme`, async ({ page }, info) => {
    await page.addInitScript((t) => localStorage.setItem('theme_preference', t), theme)
    await page.goto('/login')
    await expect(page.getByAltText('QR-код для входа')).toBeVisible()
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
      theme === 'dark',
    )
    await page.screenshot({ path: info.outputPath(`login-${theme}.png`) })
  })
}

// The communities' views in both themes, each view shot in light and then in dark: the directory,
// a community with its channel list, a channel, and the two settings dialogs.
test('community views in both themes', async ({ browser, request }, info) => {
  test.setTimeout(60_000)
  await control(request, 'reset')
  const { page } = await signedInPage(browser, request, 'alice', 'system')
  const shot = async (name: string) => {
    for (const theme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: theme })
      await expect(page.locator('html')).toHaveClass(theme === 'dark' ? /\bdark\b/ : /^(?!.*\bdark\b)/)
      await page.waitForTimeout(400) // colour transitions end
      await page.screenshot({ path: info.outputPath(`${name}-${theme}.png`) })
    }
  }
  await page.goto('/c')
  await expect(page.getByTestId('community-top').getByTestId('community-search-row')).toHaveCount(1)
  await shot('communities-directory')
  await page.goto('/c/1')
  await expect(channelRow(page, 'новости')).toBeVisible()
  await shot('community-sidebar')
  await channelRow(page, 'общий').click()
  await expect(page.getByTestId('message-text').first()).toBeVisible()
  await shot('community-channel')
  await page.getByTestId('open-community-settings').click()
  await page.getByTestId('community-settings').locator('[data-section=roles]').click()
  await page.getByTestId('role-row').filter({ hasText: 'Модератор' }).getByTestId('edit-role').click()
  await expect(page.getByTestId('permission-grid')).toBeVisible()
  await shot('community-settings')
  await page.keyboard.press('Escape')
  await menuChoose(page, channelRow(page, 'общий'), 'Настройки канала')
  await expect(page.getByTestId('channel-settings').locator('[data-right=read]').first()).toBeVisible()
  await shot('channel-settings')
  await page.context().close()
})

/**
 * The system's colour scheme, which the default theme ("Как в системе") follows, so the kit's and
 * the naive-ui parts turn together; waits for the colour transitions to end.
 */
async function inTheme(page: Page, theme: 'light' | 'dark') {
  await page.emulateMedia({ colorScheme: theme })
  await expect(page.locator('html')).toHaveClass(theme === 'dark' ? /\bdark\b/ : /^(?!.*\bdark\b)/)
  await page.waitForTimeout(400)
}

// Every tab of the settings dialog in both themes, at the window's default size and at 800 px wide
// (the sidebar collapsed).
test('the settings dialog, every tab, both themes, two widths', async ({ page, request }, info) => {
  test.setTimeout(90_000)
  const service = `http://127.0.0.1:${process.env.KAVRO_E2E_SERVICE_PORT ?? 18790}`
  await request.post(`${service}/__control/reset`)
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await page.getByTestId('settings-button').click()
  const dialog = page.getByTestId('settings-dialog')
  await expect(dialog.getByTestId('profile-name')).toBeVisible()
  const tabs = ['general', 'security', 'privacy', 'notifications', 'hotkeys', 'microphone', 'storage']
  for (const width of [1200, 800]) {
    await page.setViewportSize({ width, height: 750 })
    for (const theme of ['light', 'dark'] as const) {
      await inTheme(page, theme)
      for (const tab of tabs) {
        await dialog.getByTestId(`settings-tab-${tab}`).click()
        await expect(dialog.getByTestId(`settings-${tab}`)).toBeVisible()
        await page.screenshot({ path: info.outputPath(`settings-${tab}-${theme}-${width}.png`) })
        if (tab !== 'microphone') continue
        // The test card, at the foot of the tab.
        await dialog.getByTestId('mic-test').scrollIntoViewIfNeeded()
        await page.screenshot({ path: info.outputPath(`settings-${tab}-test-${theme}-${width}.png`) })
      }
    }
  }
})

// The profile setup's first step (a new user) and the settings page at "/settings", both themes and
// both widths.
test('the profile setup and the settings page, both themes, two widths', async ({ page, request }, info) => {
  test.setTimeout(60_000)
  await control(request, 'reset')
  await page.goto('/login')
  await page.locator('#login-login').fill('newbie')
  await page.locator('#login-password').fill('newbie123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  const setup = page.getByTestId('profile-setup')
  await expect(setup.locator('#setup-nickname')).toBeVisible()
  await setup.locator('#setup-nickname').fill('nina_new')
  await expect(setup.getByTestId('nickname-status')).toHaveText('Свободно')
  await expect(setup.getByTestId('setup-next')).toBeEnabled()
  const shoot = async (name: string) => {
    for (const width of [1200, 800]) {
      await page.setViewportSize({ width, height: 750 })
      for (const theme of ['light', 'dark'] as const) {
        await inTheme(page, theme)
        await page.screenshot({ path: info.outputPath(`${name}-${theme}-${width}.png`) })
      }
    }
  }
  await shoot('profile-setup-nickname')

  await page.context().clearCookies()
  await page.evaluate(() => localStorage.clear())
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
  await page.goto('/settings')
  await expect(page.getByTestId('settings-page').getByTestId('profile-name')).toBeVisible()
  await shoot('settings-page-general')
})
