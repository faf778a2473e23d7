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

export interface Session {
  access_token: string
  refresh_token: string
  user_id: string
}

/** Every page of `target` (a page or a browser context) starts signed in with the session. */
export async function installSession(target: Pick<Page, 'addInitScript'>, session: Session): Promise<void> {
  await target.addInitScript((s: Session) => {
    if (localStorage.getItem('auth_token')) return
    localStorage.setItem('auth_token', s.access_token)
    localStorage.setItem('auth_refresh_token', s.refresh_token)
    localStorage.setItem('auth_user_id', s.user_id)
  }, session)
}

/** Signs the page in as `login` from its first load on, without the sign-in form. */
export async function signInBeforeLoad(
  page: Page,
  request: APIRequestContext,
  login: string,
): Promise<Session> {
  const session = (await control(request, 'login', { login })) as Session
  await installSession(page, session)
  return session
}

/** Signs alice in through the sign-in page and waits for the signed-in layout. */
export async function signInAsAlice(page: Page): Promise<void> {
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
}
