import type { APIRequestContext, Page } from '@playwright/test'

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

interface Session {
  access_token: string
  refresh_token: string
  user_id: string
}

/** Signs the page in as `login` from its first load on, without the sign-in form. */
export async function signInBeforeLoad(page: Page, request: APIRequestContext, login: string): Promise<void> {
  const s = (await control(request, 'login', { login })) as Session
  await page.addInitScript((session: Session) => {
    if (localStorage.getItem('auth_token')) return
    localStorage.setItem('auth_token', session.access_token)
    localStorage.setItem('auth_refresh_token', session.refresh_token)
    localStorage.setItem('auth_user_id', session.user_id)
  }, s)
}
