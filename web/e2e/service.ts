import { expect, type APIRequestContext, type Page } from '@playwright/test'

export const SERVICE = `http://127.0.0.1:${process.env.KAVRO_E2E_SERVICE_PORT ?? 18790}`

export async function control(
  request: APIRequestContext,
  path: string,
  body: unknown = {},
): Promise<unknown> {
  const res = await request.post(`${SERVICE}/__control/${path}`, { data: body })
  if (!res.ok()) throw new Error(`control ${path} answered ${res.status()}: ${await res.text()}`)
  return res.json().catch(() => null)
}

/** Signs alice in through the sign-in page and waits for the signed-in layout. */
export async function signInAsAlice(page: Page): Promise<void> {
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
}
