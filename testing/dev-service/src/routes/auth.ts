import { randomBytes } from 'node:crypto'
import type { App } from '../app.ts'
import { hashPassword, verifyPassword } from '../auth/passwords.ts'
import { ApiError, badRequest, conflict, notFound, unauthorized } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { str } from '../http/validate.ts'
import type { User } from '../state/model.ts'
import { newUser } from '../state/seed.ts'
import { currentUserDto } from '../state/views.ts'
import { accountOf } from './common.ts'

const CALL_CHECK_NUMBER = '+7 (800) 555-35-35'
const CALL_PENDING = 100
const CALL_CONFIRMED = 401
const CALL_EXPIRED = 402
const CALL_REJECTED = 202
const RATE_WINDOW_MS = 10 * 60_000

export function authResponse(app: App, user: User, isNewUser: boolean) {
  return {
    ...app.tokens.issueSession(user.id),
    user: currentUserDto(user),
    is_new_user: isNewUser,
    profile_required: !user.profile_completed || !user.nickname,
  }
}

export function createAccount(app: App, fields: Partial<User>): User {
  const s = app.state
  const user = newUser(app.clock, { id: `user-${s.next('user', 1)}`, ...fields })
  s.users.set(user.id, user)
  // A new account starts with the built-in sticker packs installed.
  s.stickerInstalls.set(user.id, [...s.stickerPacks.values()].filter((p) => p.is_builtin).slice(0, 1).map((p) => p.id))
  return user
}

/** "+" and 11 to 15 digits: the form the sign-in page sends. */
function checkPhone(raw: string): string {
  const phone = raw.replace(/[\s()-]/g, '')
  if (!/^\+\d{11,15}$/.test(phone)) throw badRequest('Неверный формат номера телефона')
  return phone
}

export function registerAuthRoutes(r: Router, app: App): void {
  r.post('/v1/auth/register', async (ctx) => {
    const body = await ctx.json()
    const login = str(body, 'login', { min: 3, max: 32 })
    const password = str(body, 'password', { trim: false })
    if (password.trim().length < 6) throw badRequest('Пароль должен содержать не меньше 6 символов')
    if (!/^[\p{L}\p{N}_.+-]+$/u.test(login)) throw badRequest('Логин может содержать только буквы, цифры и знаки _ . + -')
    const s = app.state
    const digits = login.replace(/\D/g, '')
    if (/^\+?\d{10,15}$/.test(login) && s.findByPhone(digits)) {
      throw new ApiError(409, 'phone_already_taken', 'Этот номер уже зарегистрирован')
    }
    if (s.nameTaken(login)) throw new ApiError(409, 'nickname_already_taken', 'Этот логин уже занят')
    const user = createAccount(app, { login, password_hash: await hashPassword(password) })
    return reply(201, authResponse(app, user, true))
  })

  r.post('/v1/auth/login', async (ctx) => {
    const body = await ctx.json()
    const login = str(body, 'login')
    const password = str(body, 'password', { trim: false })
    const user = app.state.findByLogin(login)
    // One answer for an unknown login and a wrong password.
    if (!user || !(await verifyPassword(password, user.password_hash))) {
      throw unauthorized('Неверный логин или пароль')
    }
    return authResponse(app, user, false)
  })

  r.post('/v1/auth/refresh', async (ctx) => {
    const body = await ctx.json()
    const token = str(body, 'refresh_token')
    const session = app.tokens.rotate(token)
    if (!session) throw unauthorized('Refresh-токен недействителен', 'invalid_refresh_token')
    return session
  })

  // Ends the session of the refresh token and that of the bearer token (the same one, from the
  // client). Signing out twice, or with a token already ended, is no error: the session is over.
  r.post('/v1/auth/logout', async (ctx) => {
    const body = await ctx.json()
    const bearer = /^Bearer\s+(\S+)\s*$/i.exec(ctx.req.headers.authorization ?? '')?.[1]
    for (const token of [body.refresh_token, bearer]) {
      if (typeof token === 'string' && token) app.tokens.endSession(token)
    }
    return undefined
  })

  // ---- phone call check ----

  r.post('/v1/auth/callcheck/init', async (ctx) => {
    const phone = checkPhone(str(await ctx.json(), 'phone'))
    const s = app.state
    const now = app.clock.now()
    const recent = (s.callCheckStarts.get(phone) ?? []).filter((t) => t > now - RATE_WINDOW_MS)
    if (recent.length >= app.config.callCheckLimit) {
      throw new ApiError(429, 'callcheck_rate_limited', 'Слишком много попыток. Попробуйте позже')
    }
    recent.push(now)
    s.callCheckStarts.set(phone, recent)
    const check = {
      check_id: randomBytes(16).toString('hex'),
      phone,
      status: CALL_PENDING,
      expires_at: now + app.config.callCheckTtlSeconds * 1000,
      created_at: now,
      consumed: false,
    }
    s.callChecks.set(check.check_id, check)
    return { check_id: check.check_id, call_phone_pretty: CALL_CHECK_NUMBER, expires_at: app.clock.iso(check.expires_at) }
  })

  const liveCheck = (id: string) => {
    const check = app.state.callChecks.get(id)
    if (!check) throw notFound('Проверка не найдена')
    if (check.status === CALL_PENDING && check.expires_at <= app.clock.now()) check.status = CALL_EXPIRED
    return check
  }

  r.get('/v1/auth/callcheck/:id/status', (ctx) => ({ status: liveCheck(ctx.params.id).status }))

  r.post('/v1/auth/callcheck/verify', async (ctx) => {
    const check = liveCheck(str(await ctx.json(), 'check_id'))
    if (check.consumed) throw new ApiError(409, 'callcheck_used', 'Проверка уже использована')
    if (check.status === CALL_REJECTED) throw new ApiError(400, 'callcheck_rejected', 'Неверный номер телефона')
    if (check.status === CALL_EXPIRED) throw new ApiError(410, 'callcheck_expired', 'Время действия звонка истекло')
    if (check.status !== CALL_CONFIRMED) throw new ApiError(400, 'callcheck_pending', 'Звонок ещё не получен')
    check.consumed = true
    // A number without an account signs up by the call.
    let user = app.state.findByPhone(check.phone)
    const isNew = !user
    user ??= createAccount(app, { phone: check.phone })
    return authResponse(app, user, isNew)
  })

  // ---- desktop QR login ----

  r.post('/v1/auth/desktop/session', () => {
    const token = randomBytes(24).toString('base64url')
    const expiresAt = app.clock.now() + app.config.qrTtlSeconds * 1000
    app.state.desktopLogins.set(token, { login_token: token, expires_at: expiresAt, status: 'pending', user_id: null })
    return {
      login_token: token,
      expires_at: app.clock.iso(expiresAt),
      qr_payload: `kavro://desktop-login?token=${token}`,
    }
  })

  const liveLogin = (token: string) => {
    const login = app.state.desktopLogins.get(token)
    if (!login) throw notFound('Сессия входа не найдена')
    if (login.status === 'pending' && login.expires_at <= app.clock.now()) login.status = 'expired'
    return login
  }

  r.get('/v1/auth/desktop/status', (ctx) => {
    const token = ctx.query.get('token')
    if (!token) throw badRequest('Параметр «token» обязателен')
    const login = liveLogin(token)
    if (login.status !== 'confirmed') return { status: login.status }
    // The tokens are handed out once; later polls see "claimed".
    login.status = 'claimed'
    const user = app.state.users.get(login.user_id!)
    if (!user) return { status: 'expired' }
    const { is_new_user: _n, profile_required: _p, ...session } = authResponse(app, user, false)
    return { status: 'confirmed', ...session }
  })

  // The mobile application confirms a scanned code with its own session.
  r.post('/v1/auth/desktop/confirm', async (ctx) => {
    const user = accountOf(app, ctx)
    const login = liveLogin(str(await ctx.json(), 'login_token'))
    if (login.status !== 'pending') throw new ApiError(409, 'desktop_login_closed', 'QR-код уже использован или истёк')
    login.status = 'confirmed'
    login.user_id = user.id
    return undefined
  })

  r.get('/v1/auth/nickname-available', (ctx) => {
    const nickname = (ctx.query.get('nickname') ?? '').trim()
    const me = ctx.optionalAuth()
    const len = [...nickname].length
    if (len < 3 || len > 32) return { available: false }
    return { available: !app.state.nameTaken(nickname, me?.guest ? undefined : me?.userId) }
  })

  // ---- passkeys: the credential list for the settings; sign-in is not offered here ----

  const passkeys = { get: (id: string) => app.state.passkeys.get(id), set: (id: string, v: { id: string; name: string; device_type: string }[]) => app.state.passkeys.set(id, v) }
  const challenge = () => randomBytes(32).toString('base64url')

  r.post('/v1/auth/passkey/register/begin', (ctx) => {
    const user = accountOf(app, ctx)
    return {
      options: {
        challenge: challenge(),
        // No rp id: the browser takes the page's own host (127.0.0.1 or localhost in development).
        rp: { name: 'KAVRO' },
        user: { id: Buffer.from(user.id).toString('base64url'), name: user.login ?? user.id, displayName: app.state.displayName(user.id) },
        pubKeyCredParams: [{ type: 'public-key', alg: -7 }, { type: 'public-key', alg: -257 }],
        timeout: 60000,
        attestation: 'none',
        excludeCredentials: (passkeys.get(user.id) ?? []).map((c) => ({ type: 'public-key', id: c.id })),
      },
    }
  })
  r.post('/v1/auth/passkey/register/complete', async (ctx) => {
    const user = accountOf(app, ctx)
    const body = await ctx.json()
    const name = typeof body.credential_name === 'string' && body.credential_name.trim() ? body.credential_name.trim() : 'Passkey'
    const response = body.response as { id?: unknown; response?: { transports?: unknown } } | undefined
    if (!response || typeof response.id !== 'string' || !/^[A-Za-z0-9_-]+$/.test(response.id)) {
      throw badRequest('Поле «response» обязательно')
    }
    const list = passkeys.get(user.id) ?? []
    if (list.some((c) => c.id === response.id)) throw conflict('passkey_exists', 'Этот passkey уже сохранён')
    // An authenticator built into the device says so by its "internal" transport.
    const transports = response.response?.transports
    const device_type = Array.isArray(transports) && transports.includes('internal') ? 'platform' : 'cross-platform'
    list.push({ id: response.id, name, device_type })
    passkeys.set(user.id, list)
    return undefined
  })
  r.get('/v1/auth/passkey/credentials', (ctx) => ({ data: passkeys.get(accountOf(app, ctx).id) ?? [] }))
  r.delete('/v1/auth/passkey/credentials/:id', (ctx) => {
    const user = accountOf(app, ctx)
    const list = passkeys.get(user.id) ?? []
    const i = list.findIndex((c) => c.id === ctx.params.id)
    if (i < 0) throw notFound('Passkey не найден')
    list.splice(i, 1)
    return undefined
  })
  r.post('/v1/auth/passkey/login/begin', () => ({ session_id: randomBytes(16).toString('hex'), options: { challenge: challenge(), timeout: 60000, allowCredentials: [] } }))
  // Without a verified assertion there is no sign-in.
  r.post('/v1/auth/passkey/login/complete', () => {
    throw new ApiError(400, 'passkey_not_supported', 'Вход по passkey не поддерживается')
  })
}
