import { expect, test } from '@playwright/test'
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

// Every tab of the settings dialog in both themes, at the window's default size and at 800 px wide
// (the sidebar collapsed), and the profile setup's first step.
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
      await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme)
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
