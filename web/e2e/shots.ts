import type { Page } from '@playwright/test'

/** A screenshot for a person to look at, only when KAVRO_E2E_SHOTS names a folder. */
export async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.KAVRO_E2E_SHOTS
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` })
}
