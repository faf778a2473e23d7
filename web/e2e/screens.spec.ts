import { expect, test } from '@playwright/test'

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
