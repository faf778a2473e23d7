import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { control, SERVICE } from './service'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

const waitingSessions = async (request: APIRequestContext) => {
  const state = (await (await request.get(`${SERVICE}/__control/state`)).json()) as {
    desktop_logins: { login_token: string; status: string }[]
  }
  return state.desktop_logins.filter((d) => d.status === 'pending').map((d) => d.login_token)
}

// A QR step that stays put under load: what the service saw of the page's sessions and polls.
test.afterEach(async ({ request }, testInfo) => {
  if (testInfo.status === testInfo.expectedStatus) return
  const state = (await (await request.get(`${SERVICE}/__control/state`)).json()) as Record<string, unknown>
  const seen = { desktop_logins: state.desktop_logins, requests: state.requests }
  await testInfo.attach('service.json', { body: JSON.stringify(seen, null, 1), contentType: 'text/plain' })
})

/** What a phone scanning the page's code would approve: the session the page asks about next. */
async function shownSession(page: Page, besides: string[] = []): Promise<string> {
  const poll = await page.waitForRequest((r) => {
    const url = new URL(r.url())
    const token = url.searchParams.get('token')
    return url.pathname.endsWith('/v1/auth/desktop/status') && token !== null && !besides.includes(token)
  })
  return new URL(poll.url()).searchParams.get('token')!
}

const storage = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key)

async function expectSignedIn(page: Page) {
  await expect(page).toHaveURL(/\/$/)
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
  expect(await storage(page, 'auth_token')).toBeTruthy()
}

test('password sign-in: a wrong password is refused, the right one signs in', async ({ page }) => {
  await page.goto('/')
  await expect(page).toHaveURL(/\/login$/)
  await expect(page.getByRole('heading', { name: 'Добро пожаловать' })).toBeVisible()
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('wrong-password')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByText('Неверный телефон или пароль')).toBeVisible()
  await expect(page).toHaveURL(/\/login$/)

  await page.locator('#login-password').fill('alice123')
  await page.locator('#login-password').press('Enter')
  await expectSignedIn(page)
})

test('the phone field keeps only what its mask accepts', async ({ page }) => {
  await page.goto('/login')
  await page.getByRole('tab', { name: 'По телефону' }).click()
  const field = page.locator('#phone-login')
  await field.pressSequentially('8999')
  await expect(field).toHaveValue('+7 (999')
  await field.pressSequentially('a')
  await expect(field).toHaveValue('+7 (999')
  await field.pressSequentially('1b12')
  await expect(field).toHaveValue('+7 (999) 112')
})

test('call-check sign-in with a confirmed call', async ({ page, request }) => {
  await page.goto('/login')
  await page.getByRole('tab', { name: 'По телефону' }).click()
  const field = page.locator('#phone-login')
  await field.pressSequentially('89991112233')
  await expect(field).toHaveValue('+7 (999) 111-22-33')
  await page.getByRole('button', { name: 'Далее' }).click()
  await expect(page.getByText('Позвоните')).toBeVisible()
  await expect(page.getByTestId('callcheck-number')).not.toBeEmpty()
  await control(request, 'callcheck/confirm', { phone: '+79991112233' })
  await expectSignedIn(page)
})

test('QR sign-in approved on the phone', async ({ page, request }) => {
  await page.goto('/login')
  await expect(page.getByAltText('QR-код для входа')).toBeVisible()
  await control(request, 'qr/approve', { login: 'alice', login_token: await shownSession(page) })
  await expectSignedIn(page)
})

test('an expired QR code is replaced at once; the expired step shows only when no new code can be had', async ({
  page,
  request,
}) => {
  await page.goto('/login')
  const code = page.getByAltText('QR-код для входа')
  await expect(code).toBeVisible()
  const first = await code.getAttribute('src')
  // The phone side never scanned it, and the service ends it (every waiting session, the page's
  // own among them): the page asks for the next one.
  const expired = await waitingSessions(request)
  await control(request, 'qr/expire', { all: true })
  await expect(code).not.toHaveAttribute('src', first!)
  await expect(page.getByText('Время действия QR-кода истекло')).toHaveCount(0)
  await expect(page.getByText(/действует \d+:\d\d/)).toBeVisible()
  // The new code signs in as the first would have.
  const renewed = await shownSession(page, expired)
  await control(request, 'qr/approve', { login: 'bob', login_token: renewed })
  await expectSignedIn(page)
  expect(await storage(page, 'auth_user_id')).toBe('user-bob')
})

test('a QR code that cannot be renewed shows the expired step with the reason', async ({ page, request }) => {
  await page.goto('/login')
  await expect(page.getByAltText('QR-код для входа')).toBeVisible()
  await control(request, 'faults', {
    method: 'POST',
    path: '/v1/auth/desktop/session',
    status: 503,
    body: { code: 'unavailable', message: 'Сервис входа по QR-коду недоступен' },
    // Every new session is refused while the service is down, however many are asked for after
    // the expiry (a loaded run has seen more than one).
    times: 10,
  })
  // Every waiting session, so that the page's own is among them whichever the service made last.
  await control(request, 'qr/expire', { all: true })
  await expect(page.getByText('Время действия QR-кода истекло')).toBeVisible()
  await expect(page.getByTestId('qr-failure')).toHaveText(
    'Не удалось получить новый QR-код: Сервис входа по QR-коду недоступен',
  )
  // The service is back.
  await request.delete(`${SERVICE}/__control/faults`)
  await page.getByRole('button', { name: 'Показать новый QR' }).click()
  await expect(page.getByAltText('QR-код для входа')).toBeVisible()
  await expect(page.getByTestId('qr-failure')).toHaveCount(0)
})

test('registration signs the new user in; the end of the session returns to /login and removes the tokens', async ({
  page,
  request,
}) => {
  await page.goto('/login')
  await page.getByRole('button', { name: 'Зарегистрироваться' }).click()
  await expect(page).toHaveURL(/\/register$/)
  await page.locator('#register-login').fill('dora')
  await page.locator('#register-password').fill('dora-pass')
  await page.locator('#register-confirm-password').fill('dora-pas')
  await expect(page.getByText('Пароли не совпадают')).toBeVisible()
  await page.locator('#register-confirm-password').fill('dora-pass')
  await page.getByRole('button', { name: 'Зарегистрироваться' }).click()
  await expectSignedIn(page)
  expect(await storage(page, 'auth_refresh_token')).toBeTruthy()

  await page.evaluate(() => localStorage.setItem('theme_preference', 'dark'))
  // The service refuses the refresh too: the page signs out on its own.
  await control(request, 'tokens/expire', { login: 'dora', refresh: true })
  await page.reload()
  await expect(page).toHaveURL(/\/login$/)
  expect(await storage(page, 'auth_token')).toBeNull()
  expect(await storage(page, 'auth_refresh_token')).toBeNull()
  expect(await storage(page, 'auth_user_id')).toBeNull()
  expect(await storage(page, 'theme_preference')).toBe('dark')
})

test('an expired access token is refreshed on the next request', async ({ page, request }) => {
  await page.goto('/login')
  await page.locator('#login-login').fill('bob')
  await page.locator('#login-password').fill('bob12345')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expectSignedIn(page)
  const before = await storage(page, 'auth_token')
  // The signed-in page leaves first: requests of its start still in flight would meet the expiry
  // and refresh, and a refresh cut short by the navigation spends the refresh token unseen.
  await page.goto('about:blank')
  await control(request, 'tokens/expire', { login: 'bob' })
  // the loaded frame asks for the current user: 401, one refresh, the request repeated
  await page.goto('/')
  await expect(page.getByTestId('own-nickname')).toHaveText('@bob')
  expect(await storage(page, 'auth_token')).not.toBe(before)
  await expect(page).toHaveURL(/\/$/)
})
