import { expect, type Page } from '@playwright/test'

/** A screenshot for a person to look at, only when KAVRO_E2E_SHOTS names a folder. */
export async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.KAVRO_E2E_SHOTS
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` })
}

/**
 * The same for a page that follows the system theme: `<name>-light` and `<name>-dark`, then the
 * page is left light.
 */
export async function shotThemes(page: Page, name: string): Promise<void> {
  if (!process.env.KAVRO_E2E_SHOTS) return
  for (const colorScheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme })
    await expect
      .poll(() => page.evaluate(() => document.documentElement.classList.contains('dark')))
      .toBe(colorScheme === 'dark')
    await page.waitForTimeout(200) // colour transitions end
    await shot(page, `${name}-${colorScheme}`)
  }
}
