import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { mediaArgs, speechWav } from './chromium.mjs'
import { control, SERVICE } from './service'

// The settings against the development service in Chromium with fake devices (a microphone that
// speaks, so the noise suppressor lets it through): the settings dialog and its tabs, the profile
// setup of a new user, the settings page and both sign-outs.
const SPEECH = speechWav('Раз, два, три. Проверка микрофона.', { speed: 150 })
test.use({ launchOptions: { executablePath: '/usr/bin/chromium', args: mediaArgs(SPEECH) } })
// Each case signs in (two users in some) and goes through several tabs.
test.describe.configure({ timeout: 60_000 })

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

async function signIn(page: Page, login: string, password: string, origin = '') {
  await page.goto(`${origin}/login`)
  await page.locator('#login-login').fill(login)
  await page.locator('#login-password').fill(password)
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
}

const dialog = (page: Page) => page.getByTestId('settings-dialog')

async function openSettings(page: Page, tab?: string) {
  await page.getByTestId('settings-button').click()
  await expect(dialog(page)).toBeVisible()
  if (tab) await dialog(page).getByTestId(`settings-tab-${tab}`).click()
}

/** Both tokens, and each pinia store's lists, maps and texts that hold something ("store.key"). */
async function storedState(page: Page) {
  return page.evaluate(() => {
    const app = (
      document.querySelector('#app') as unknown as {
        __vue_app__?: { config: { globalProperties: Record<string, unknown> } }
      }
    ).__vue_app__
    const pinia = app?.config.globalProperties.$pinia as {
      state: { value: Record<string, Record<string, unknown>> }
    }
    const holds = (v: unknown): boolean => {
      if (v instanceof Map || v instanceof Set) return v.size > 0
      if (Array.isArray(v)) return v.length > 0
      if (typeof v === 'string') return v !== ''
      return !!v && typeof v === 'object' && Object.keys(v).length > 0
    }
    const filled: string[] = []
    for (const [store, state] of Object.entries(pinia?.state.value ?? {}))
      for (const [key, value] of Object.entries(state)) if (holds(value)) filled.push(`${store}.${key}`)
    return {
      access: localStorage.getItem('auth_token'),
      refresh: localStorage.getItem('auth_refresh_token'),
      filled,
    }
  })
}

const sessionTokens = (page: Page) =>
  page.evaluate(() => ({
    access: localStorage.getItem('auth_token')!,
    refresh: localStorage.getItem('auth_refresh_token')!,
  }))

/**
 * The tokens the page held before its sign-out no longer open anything at the service (asked once:
 * a refresh that worked would spend the token, and a second try would be refused for that alone).
 */
async function expectSessionEnded(request: APIRequestContext, tokens: { access: string; refresh: string }) {
  const refresh = await request.post(`${SERVICE}/v1/auth/refresh`, {
    data: { refresh_token: tokens.refresh },
  })
  expect(refresh.status()).toBe(401)
  const me = await request.get(`${SERVICE}/v1/users/me`, {
    headers: { Authorization: `Bearer ${tokens.access}` },
  })
  expect(me.status()).toBe(401)
}

const routerPush = (page: Page, path: string) =>
  page.evaluate(async (to) => {
    const app = (
      document.querySelector('#app') as unknown as {
        __vue_app__: { config: { globalProperties: { $router: { push(to: string): Promise<unknown> } } } }
      }
    ).__vue_app__
    await app.config.globalProperties.$router.push(to)
  }, path)

/**
 * Alice fills what a sign-out must empty: the conversation list, the thread of her chat with
 * carol and a draft in it, her friends, her sticker packs and her communities.
 */
async function aliceUsesEverything(page: Page) {
  await page.getByTestId('conversation-row').and(page.locator('[data-id="3"]')).click()
  await expect(page.locator('[id^="msg-"]').first()).toBeVisible()
  await page.getByTestId('composer-input').fill('черновик Алисы')
  await page.getByTestId('composer-sticker').click()
  await expect(page.getByTestId('sticker-picker')).toBeVisible()
  await page.mouse.click(900, 100)
  await expect(page.getByTestId('sticker-picker')).toHaveCount(0)
  await page.getByTestId('friends-button').click()
  await expect(page.getByTestId('friend-row').first()).toBeVisible()
  await page.getByTestId('mode-community').click()
  await expect(page.getByTestId('community-row').first()).toBeVisible()
  await page.getByTestId('mode-direct').click()
  const before = await storedState(page)
  for (const key of ['users.profiles', 'stickers.packs', 'community.communities'])
    expect(before.filled).toContain(key)
}

/**
 * After a sign-out: no token, every pinia store empty, and, in the same page, bob signing in with
 * every data answer held back sees nothing of alice's conversations, thread, draft or friends.
 */
async function expectNothingLeftOfAlice(page: Page) {
  expect(await storedState(page)).toEqual({ access: null, refresh: null, filled: [] })
  await page.route(
    (url) => /^\/(api\/|v1\/users\/contacts|v1\/communities|v1\/channels)/.test(url.pathname),
    () => {}, // never answered
  )
  await page.locator('#login-login').fill('bob')
  await page.locator('#login-password').fill('bob12345')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('list-placeholders')).toBeVisible()
  await expect(page.getByTestId('conversation-row')).toHaveCount(0)
  await routerPush(page, '/friends')
  await expect(page.getByTestId('friends-spinner')).toBeVisible()
  await expect(page.getByTestId('friend-row')).toHaveCount(0)
  await routerPush(page, '/chat/3')
  await expect(page.getByTestId('thread-placeholders')).toBeVisible()
  await expect(page.locator('[id^="msg-"]')).toHaveCount(0)
  await expect(page.getByTestId('composer-input')).toHaveValue('')
  await page.unrouteAll({ behavior: 'ignoreErrors' })
}

test('a new user sets up the profile: the nickname is checked, the e-mail too, and the wizard cannot be dismissed', async ({
  page,
}) => {
  await signIn(page, 'newbie', 'newbie123')
  const setup = page.getByTestId('profile-setup')
  await expect(setup).toBeVisible()
  await page.keyboard.press('Escape')
  await page.mouse.click(5, 5)
  await expect(setup).toBeVisible()

  const nick = setup.locator('#setup-nickname')
  const status = setup.getByTestId('nickname-status')
  await nick.fill('ab')
  await expect(status).toHaveText('Минимум 3 символа')
  await expect(setup.getByTestId('setup-next')).toBeDisabled()
  await nick.fill('alice')
  await expect(status).toHaveText('Этот никнейм уже занят')
  await expect(setup.getByTestId('setup-next')).toBeDisabled()
  await nick.fill('nina_new')
  await expect(status).toHaveText('Свободно')
  await setup.getByTestId('setup-next').click()

  await setup.locator('#setup-first-name').fill('Нина')
  await setup.getByTestId('setup-next').click()
  // An address that is not one is refused at its own step, with the reason.
  await setup.locator('#setup-email').fill('nina@example')
  await expect(setup.getByText('Введите корректный адрес почты', { exact: true })).toBeVisible()
  await expect(setup.getByTestId('setup-next')).toBeDisabled()
  await expect(setup.getByTestId('setup-skip')).toBeDisabled()
  await setup.locator('#setup-email').fill('nina@example.test')
  await setup.getByTestId('setup-next').click()
  // The preview shows what was just entered, not yet saved.
  await expect(setup.getByTestId('settings-privacy')).toBeVisible()
  await expect(setup.getByTestId('preview-name_visibility')).toHaveText('Имя:Нина')
  await expect(setup.getByTestId('preview-nickname_visibility')).toHaveText('Никнейм:nina_new')
  await setup.getByTestId('setup-skip').click()
  await expect(setup.getByTestId('settings-hotkeys')).toBeVisible()
  await setup.getByTestId('setup-finish').click()
  await expect(page.getByText('Профиль настроен')).toBeVisible()
  await expect(setup).toBeHidden()
  await expect(page.getByTestId('own-nickname')).toHaveText('@nina_new')

  const me = await (
    await page.request.post(`${SERVICE}/__control/login`, { data: { login: 'newbie' } })
  ).json()
  const profile = await (
    await page.request.get(`${SERVICE}/v1/users/me`, {
      headers: { Authorization: `Bearer ${me.access_token}` },
    })
  ).json()
  expect([profile.nickname, profile.first_name, profile.last_name, profile.email]).toEqual([
    'nina_new',
    'Нина',
    null,
    'nina@example.test',
  ])
})

test('a failed profile load leaves the stored name and e-mail as they are', async ({ page, request }) => {
  await control(request, 'profile', { login: 'newbie', first_name: 'Нина' })
  // The sidebar's load and the layout's nickname check get through; the wizard's own load fails.
  let reads = 0
  await page.route('**/v1/users/me', async (route) => {
    if (route.request().method() === 'GET' && ++reads > 2) await route.fulfill({ status: 500, body: '{}' })
    else await route.continue()
  })
  await signIn(page, 'newbie', 'newbie123')
  const setup = page.getByTestId('profile-setup')
  await expect(page.getByText('Не удалось загрузить профиль')).toBeVisible()
  await setup.locator('#setup-nickname').fill('nina_two')
  await expect(setup.getByTestId('nickname-status')).toHaveText('Свободно')
  await setup.getByTestId('setup-next').click()
  for (let i = 0; i < 3; i++) await setup.getByTestId('setup-skip').click()
  const patch = page.waitForRequest((r) => r.url().endsWith('/v1/users/me') && r.method() === 'PATCH')
  await setup.getByTestId('setup-finish').click()
  expect((await patch).postDataJSON()).toEqual({ nickname: 'nina_two' })
  await expect(setup).toBeHidden()
})

test('alice changes her password and signs in with the new one; sign-out from the dialog ends at the sign-in page', async ({
  page,
  request,
}) => {
  await signIn(page, 'alice', 'alice123')
  await aliceUsesEverything(page)
  await openSettings(page, 'security')
  await expect(dialog(page).getByTestId('password-state')).toHaveText('Пароль установлен')
  await dialog(page).getByTestId('password-open').click()
  const form = page.getByTestId('password-dialog')
  await form.locator('#password-current').fill('alice123')
  await form.locator('#password-new').fill('  newpass1 ')
  await form.locator('#password-repeat').fill('newpass2')
  await expect(form.getByTestId('password-submit')).toBeDisabled()
  await form.locator('#password-repeat').fill('newpass1')
  await form.getByTestId('password-submit').click()
  await expect(page.getByText('Пароль изменён')).toBeVisible()
  await expect(form).toBeHidden()

  await dialog(page).getByTestId('settings-sign-out').click()
  const confirm = page.getByTestId('sign-out-confirm')
  await confirm.getByRole('button', { name: 'Отмена' }).click()
  await expect(dialog(page)).toBeVisible()
  await dialog(page).getByTestId('settings-sign-out').click()
  const tokens = await sessionTokens(page)
  await confirm.getByRole('button', { name: 'Выйти' }).click()
  await expect(page).toHaveURL(/\/login$/)
  await expect(page.getByText('Сессия истекла')).toHaveCount(0)
  await expectSessionEnded(request, tokens)
  await expectNothingLeftOfAlice(page)

  await page.evaluate(() => localStorage.clear())
  await page.goto('/login')
  await page.locator('#login-login').fill('alice')
  await page.locator('#login-password').fill('alice123')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByText('Неверный телефон или пароль')).toBeVisible()
  await page.locator('#login-password').fill('newpass1')
  await page.getByRole('button', { name: 'Войти', exact: true }).click()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
  // The dialog of the earlier session is not open in the new one.
  await expect(dialog(page)).toBeHidden()
})

/** A picture drawn in the page (or a text file), chosen through one of the general tab's file inputs. */
async function choose(page: Page, input: string, file: { name: string; width?: number; text?: string }) {
  await page.evaluate(
    async ({ input, file }) => {
      let blob: Blob
      if (file.text !== undefined) blob = new Blob([file.text], { type: 'text/plain' })
      else {
        const canvas = document.createElement('canvas')
        canvas.width = file.width!
        canvas.height = Math.round(file.width! * 0.6)
        const g = canvas.getContext('2d')!
        g.fillStyle = '#0ea5e9'
        g.fillRect(0, 0, canvas.width, canvas.height)
        g.fillStyle = '#f43f5e'
        g.beginPath()
        g.arc(canvas.width / 2, canvas.height / 2, canvas.height / 3, 0, 2 * Math.PI)
        g.fill()
        blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg'))
      }
      const dt = new DataTransfer()
      dt.items.add(new File([blob], file.name, { type: blob.type }))
      const el = document.querySelector<HTMLInputElement>(`[data-testid="${input}"]`)!
      el.files = dt.files
      el.dispatchEvent(new Event('change'))
    },
    { input, file },
  )
}

test('the avatar: a picture is cropped to a 512 × 512 PNG "avatar.png" and shows at once; a text file is refused', async ({
  page,
  request,
}) => {
  await signIn(page, 'alice', 'alice123')
  await openSettings(page)
  await choose(page, 'avatar-input', { name: 'notes.txt', text: 'не картинка' })
  await expect(page.getByText('Выберите изображение')).toBeVisible()
  const crop = page.getByTestId('avatar-crop')
  await expect(crop).toHaveCount(0)

  // A cancelled crop, and the same picture chosen again, opens the crop once more.
  await choose(page, 'avatar-input', { name: 'отпуск.jpg', width: 900 })
  await expect(crop.locator('.cropper-container')).toBeVisible()
  await crop.getByRole('button', { name: 'Отмена' }).click()
  await expect(crop).toHaveCount(0)
  await choose(page, 'avatar-input', { name: 'отпуск.jpg', width: 900 })
  await expect(crop.locator('.cropper-container')).toBeVisible()
  const before = await page.getByTestId('own-avatar').getAttribute('src')
  await crop.getByTestId('avatar-crop-save').click()
  await expect(page.getByText('Аватар обновлён')).toBeVisible()
  await expect(crop).toHaveCount(0)
  await expect(page.getByTestId('own-avatar')).not.toHaveAttribute('src', before ?? '')

  // What the service keeps: the user's new avatar is a PNG of 512 × 512 named "avatar.png".
  const session = (await control(request, 'login', { login: 'alice' })) as { access_token: string }
  const auth = { Authorization: `Bearer ${session.access_token}` }
  const me = await (await request.get(`${SERVICE}/v1/users/me`, { headers: auth })).json()
  const signed = await (
    await request.post(`${SERVICE}/api/v1/media/sign`, {
      headers: auth,
      data: { media_id: me.avatar_media_id },
    })
  ).json()
  const file = await request.get(signed.access_url)
  expect(file.headers()['content-type']).toBe('image/png')
  expect(file.headers()['content-disposition']).toContain('filename="avatar.png"')
  const png = await file.body()
  expect(png.subarray(1, 4).toString('latin1')).toBe('PNG')
  expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([512, 512])
})

test('passkeys: the seeded ones by kind, a failed list with its retry, a new one made and deleted', async ({
  page,
  request,
}) => {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('WebAuthn.enable')
  const { authenticatorId } = await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2',
      transport: 'internal',
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
    },
  })
  // WebAuthn takes a domain, never an address: this case runs on "localhost".
  await signIn(page, 'alice', 'alice123', test.info().project.use.baseURL!.replace('127.0.0.1', 'localhost'))
  await control(request, 'faults', { method: 'GET', path: '/v1/auth/passkey/credentials', status: 500 })
  await openSettings(page, 'security')
  const card = dialog(page).getByTestId('passkeys')
  await expect(card.getByTestId('passkeys-failed')).toBeVisible()
  await card.getByRole('button', { name: 'Повторить' }).click()
  const rows = card.getByTestId('passkey-row')
  await expect(rows).toHaveCount(2)
  await expect(rows.nth(0)).toContainText('Это устройство')
  await expect(rows.nth(1)).toContainText('Кроссплатформенный')

  await card.getByTestId('passkey-create').click()
  await expect(page.getByText('Passkey успешно создан')).toBeVisible()
  await expect(rows).toHaveCount(3)
  await expect(rows.nth(2)).toContainText('Это устройство')
  const { credentials } = await cdp.send('WebAuthn.getCredentials', { authenticatorId })
  expect(credentials).toHaveLength(1)

  let asked = ''
  page.once('dialog', (d) => {
    asked = d.message()
    void d.dismiss()
  })
  await rows.nth(2).getByTestId('passkey-delete').click()
  expect(asked).toContain('Удалить passkey?')
  await expect(rows).toHaveCount(3)
  page.once('dialog', (d) => void d.accept())
  await rows.nth(2).getByTestId('passkey-delete').click()
  await expect(page.getByText('Passkey удалён')).toBeVisible()
  await expect(rows).toHaveCount(2)
})

test('privacy: a refused save rolls back; a saved one is what bob sees', async ({
  page,
  browser,
  request,
}) => {
  await signIn(page, 'alice', 'alice123')
  await openSettings(page, 'privacy')
  const row = (field: string) => dialog(page).getByTestId(`privacy-row-${field}`)
  const pressed = (field: string) => row(field).locator('[aria-pressed=true]')
  await expect(pressed('phone_visibility')).toHaveText('Друзья')

  await control(request, 'faults', {
    method: 'PATCH',
    path: '/v1/users/me',
    status: 500,
    body: { code: 'internal', message: 'Сервис недоступен' },
  })
  await row('phone_visibility').getByRole('button', { name: 'Никто' }).click()
  await expect(page.getByText('Сервис недоступен')).toBeVisible()
  await expect(pressed('phone_visibility')).toHaveText('Друзья')

  await row('name_visibility').getByRole('button', { name: 'Никто' }).click()
  await expect(page.getByText('Сохранено')).toBeVisible()
  await expect(row('name_visibility')).toContainText('Вас нельзя будет найти в поиске по имени.')
  await dialog(page).getByTestId('privacy-audience-friends').click()
  await expect(dialog(page).getByTestId('preview-name_visibility')).toContainText('Скрыто')
  await dialog(page).getByTestId('privacy-audience-me').click()
  await expect(dialog(page).getByTestId('preview-name_visibility')).toContainText('Алиса Иванова')

  const bobContext = await browser.newContext()
  const bob = await bobContext.newPage()
  await signIn(bob, 'bob', 'bob12345')
  await bob.getByTestId('friends-button').click()
  const friend = bob.getByTestId('friend-row').first()
  await expect(friend).toContainText('alice')
  await expect(friend).not.toContainText('Алиса')
  await bobContext.close()
})

test('theme, hotkeys and the microphone test in the dialog', async ({ page }) => {
  await signIn(page, 'alice', 'alice123')
  await openSettings(page)
  await dialog(page).getByTestId('theme-dark').click()
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
  await expect(dialog(page).getByTestId('app-version')).toHaveText(/^KAVRO Desktop · v\d+\.\d+\.\d+$/)

  await dialog(page).getByTestId('settings-tab-hotkeys').click()
  const binding = (action: string) => dialog(page).getByTestId(`hotkey-binding-${action}`)
  await binding('toggleMic').click()
  await page.keyboard.press('KeyK')
  await expect(dialog(page).getByTestId('hotkey-conflict')).toHaveText(
    'Для этого действия нужна комбинация с Ctrl или Alt (Shift — только с F1–F24)',
  )
  await page.keyboard.press('Shift+KeyK')
  await expect(binding('toggleMic')).toHaveText(/Нажмите клавишу/)
  await page.keyboard.press('Control+Shift+KeyD')
  await expect(dialog(page).getByTestId('hotkey-conflict')).toHaveText(
    'Комбинация уже используется для «Выкл/вкл наушники»',
  )
  await page.keyboard.press('Control+KeyK')
  await expect(binding('toggleMic')).toHaveText(/Ctrl\s*\+\s*K/)
  // A capture left running ends with its tab: the keys typed in another tab are no binding.
  await binding('pushToTalk').click()
  await dialog(page).getByTestId('settings-tab-general').click()
  await page.keyboard.press('KeyJ')
  await dialog(page).getByTestId('settings-tab-hotkeys').click()
  await expect(binding('pushToTalk')).toHaveText(/Alt\s*\+\s*V/)
  expect(
    await page.evaluate(() => JSON.parse(localStorage.getItem('kavro_desktop_hotkeys_v1') ?? '{}')),
  ).toEqual({
    toggleMic: 'CommandOrControl+K',
    toggleDeafen: 'CommandOrControl+Shift+D',
    pushToTalk: 'Alt+V',
  })

  await dialog(page).getByTestId('settings-tab-microphone').click()
  const toggle = dialog(page).getByTestId('mic-test-toggle')
  await expect(toggle).toBeEnabled()
  await toggle.click()
  await expect(toggle).toHaveText(/Остановить/)
  const meter = dialog(page).getByTestId('mic-meter')
  await expect
    .poll(async () => Number(await meter.getAttribute('data-lit-bars')), { timeout: 10_000 })
    .toBeGreaterThan(0)
  await expect(dialog(page).getByTestId('mic-test-path')).toHaveText(
    'Сигнал проходит через RNNoise — как в звонке',
  )
  // Leaving the tab stops the test and lets the microphone go.
  await dialog(page).getByTestId('settings-tab-general').click()
  await dialog(page).getByTestId('settings-tab-microphone').click()
  await expect(toggle).toHaveText(/Проверить/)
  await expect(meter).toHaveAttribute('data-lit-bars', '0')

  await page.reload()
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
})

test('the storage reset keeps the session and the preferences and starts the page again', async ({
  page,
}) => {
  await signIn(page, 'alice', 'alice123')
  await page.evaluate(() => {
    localStorage.setItem('theme_preference', 'dark')
    ;(window as unknown as { __beforeReset?: boolean }).__beforeReset = true
  })
  const token = await page.evaluate(() => localStorage.getItem('auth_token'))
  await openSettings(page, 'storage')
  // Closed and opened again, the dialog shows the tab it was left on.
  await page.keyboard.press('Escape')
  await expect(dialog(page)).toBeHidden()
  await openSettings(page)
  await expect(dialog(page).getByTestId('settings-storage')).toBeVisible()
  await dialog(page).getByTestId('cache-reset').click()
  await page.getByTestId('cache-reset-confirm').getByRole('button', { name: 'Сбросить' }).click()
  await page.waitForFunction(() => !(window as unknown as { __beforeReset?: boolean }).__beforeReset)
  await expect(page.getByTestId('chat-sidebar')).toBeVisible()
  await expect(page.getByTestId('conversation-row').first()).toBeVisible()
  expect(
    await page.evaluate(() => [localStorage.getItem('auth_token'), localStorage.getItem('theme_preference')]),
  ).toEqual([token, 'dark'])
})

test('the settings page: the tab from the address, back to the messenger, and the full sign-out', async ({
  page,
  request,
}) => {
  await signIn(page, 'alice', 'alice123')
  // Opened as the first page of a window, the back button goes to the messenger.
  const first = await page.context().newPage()
  await first.goto('/settings')
  await first.getByTestId('settings-back').click()
  await expect(first).toHaveURL(/\/$/)
  await first.close()

  await page.goto('/settings?tab=storage')
  await expect(page.getByTestId('settings-page').getByTestId('settings-general')).toBeVisible()
  await page.goto('/settings?tab=hotkeys')
  await expect(page.getByTestId('settings-page').getByTestId('settings-hotkeys')).toBeVisible()
  // The page's password window shows the typed text on a click.
  await page.getByTestId('settings-page-tab-security').click()
  await page.getByTestId('password-open').click()
  const form = page.getByTestId('password-dialog')
  await form.locator('#password-new').fill('secret-1')
  await expect(form.locator('#password-new')).toHaveAttribute('type', 'password')
  await form.getByTestId('password-new-reveal').click()
  await expect(form.locator('#password-new')).toHaveAttribute('type', 'text')
  await expect(form.getByTestId('password-new-reveal')).toHaveAttribute('aria-label', 'Скрыть пароль')
  await page.keyboard.press('Escape')
  await expect(form).toBeHidden()
  // Back in the messenger without a reload, alice fills the stores the sign-out must empty.
  await routerPush(page, '/')
  await aliceUsesEverything(page)
  await routerPush(page, '/settings')
  await page.getByTestId('settings-page-tab-general').click()
  const tokens = await sessionTokens(page)
  await page.getByTestId('settings-page-sign-out').click()
  await expect(page).toHaveURL(/\/login(\?|$)/)
  await expectSessionEnded(request, tokens)
  await expectNothingLeftOfAlice(page)
})
