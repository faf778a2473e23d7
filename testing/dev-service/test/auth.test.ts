import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { start, type Client } from './helpers.ts'

let c: Client
before(async () => {
  c = await start({ accessTtlSeconds: 60 })
})
after(() => c.svc.close())
beforeEach(() => c.svc.reset())

const AUTH_RESPONSE_KEYS = ['access_expires_at', 'access_token', 'is_new_user', 'profile_required', 'refresh_token', 'token_type', 'user']

describe('password sign-in and registration', () => {
  it('signs in by login, nickname or phone in any formatting', async () => {
    for (const login of ['alice', ' ALICE ', '+7 (999) 111-22-33', '89991112233']) {
      const r = await c.call('POST', '/v1/auth/login', { body: { login, password: 'alice123' } })
      assert.equal(r.status, 200, login)
      assert.deepEqual(Object.keys(r.body).sort(), AUTH_RESPONSE_KEYS)
      assert.equal(r.body.user.id, 'user-alice')
      assert.equal(r.body.token_type, 'bearer')
      assert.equal(r.body.user.has_password, true)
      assert.equal(r.body.profile_required, false)
    }
  })

  it('answers a wrong password and an unknown login alike with "unauthorized"', async () => {
    for (const body of [{ login: 'alice', password: 'wrong-one' }, { login: 'nobody', password: 'alice123' }]) {
      const r = await c.call('POST', '/v1/auth/login', { body })
      assert.equal(r.status, 401)
      assert.equal(r.body.code, 'unauthorized')
      assert.ok(r.body.message)
    }
  })

  it('registers a new account that must still set up its profile, and signs it in', async () => {
    const r = await c.call('POST', '/v1/auth/register', { body: { login: '  dasha  ', password: ' secret ' } })
    assert.equal(r.status, 201)
    assert.equal(r.body.is_new_user, true)
    assert.equal(r.body.profile_required, true)
    assert.equal(r.body.user.nickname, null)
    const again = await c.login('dasha', ' secret ')
    assert.equal(again.user.id, r.body.user.id)
  })

  it('refuses bad or taken registrations with the codes the client maps', async () => {
    const cases: [unknown, number, string][] = [
      [{ login: 'ab', password: 'secret1' }, 400, 'validation_error'],
      [{ login: 'dasha', password: '      ' }, 400, 'validation_error'],
      [{ login: 'dasha', password: '12345' }, 400, 'validation_error'],
      [{ login: 'bad login', password: 'secret1' }, 400, 'validation_error'],
      [{ password: 'secret1' }, 400, 'validation_error'],
      [{ login: 'Alice', password: 'secret1' }, 409, 'nickname_already_taken'],
      [{ login: '+79994445566', password: 'secret1' }, 409, 'phone_already_taken'],
      ['not json', 400, 'invalid_json'],
    ]
    for (const [body, status, code] of cases) {
      const r = await c.call('POST', '/v1/auth/register', { body })
      assert.equal(r.status, status, JSON.stringify(body))
      assert.equal(r.body.code, code, JSON.stringify(body))
      assert.equal(typeof r.body.message, 'string')
      assert.ok(!r.body.message.includes('validation_error'), 'the message is shown to people as it is')
    }
  })
})

describe('tokens', () => {
  it('expires access tokens, refreshes with a rotating refresh token', async () => {
    const s = await c.login('alice', 'alice123')
    assert.equal((await c.call('GET', '/v1/users/me', { token: s.access_token })).status, 200)
    await c.control('clock/advance', { seconds: 61 })
    const expired = await c.call('GET', '/v1/users/me', { token: s.access_token })
    assert.equal(expired.status, 401)
    assert.equal(expired.body.code, 'token_expired')

    const r = await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: s.refresh_token } })
    assert.equal(r.status, 200)
    assert.ok(r.body.access_token && r.body.refresh_token)
    assert.notEqual(r.body.refresh_token, s.refresh_token)
    assert.equal((await c.call('GET', '/v1/users/me', { token: r.body.access_token })).status, 200)
    // The JWT's exp says when the token ends, as the client reads it.
    const exp = JSON.parse(Buffer.from(r.body.access_token.split('.')[1], 'base64url').toString()).exp * 1000
    assert.ok(Math.abs(exp - Date.parse(r.body.access_expires_at)) < 1000)

    const reused = await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: s.refresh_token } })
    assert.equal(reused.status, 401, 'a spent refresh token is refused')
    assert.equal((await c.call('POST', '/v1/auth/refresh', { body: {} })).status, 400)
  })

  it('expires tokens on demand, optionally with the refresh tokens', async () => {
    const a = await c.session('alice')
    const b = await c.session('bob')
    await c.control('tokens/expire', { login: 'alice' })
    assert.equal((await c.call('GET', '/v1/users/me', { token: a.access_token })).status, 401)
    assert.equal((await c.call('GET', '/v1/users/me', { token: b.access_token })).status, 200)
    assert.equal((await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: a.refresh_token } })).status, 200)

    await c.control('tokens/expire', { login: 'bob', refresh: true })
    assert.equal((await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: b.refresh_token } })).status, 401)
  })

  it('a sign-out ends the whole session: its refresh token, every access token of it, later rotations too', async () => {
    const s = await c.login('alice', 'alice123')
    const other = await c.login('alice', 'alice123') // the same account on another device
    const next = (await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: s.refresh_token } })).body
    const out = await c.call('POST', '/v1/auth/logout', { token: next.access_token, body: { refresh_token: next.refresh_token } })
    assert.equal(out.status, 204)
    for (const token of [s.access_token, next.access_token]) {
      const me = await c.call('GET', '/v1/users/me', { token })
      assert.deepEqual([me.status, me.body.code], [401, 'invalid_token'])
    }
    const refresh = await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: next.refresh_token } })
    assert.deepEqual([refresh.status, refresh.body.code], [401, 'invalid_refresh_token'], 'the answer of a revoked refresh token')
    assert.equal((await c.call('POST', '/api/v1/chat/ws-ticket', { token: next.access_token })).status, 401)
    // The other sign-in of the account lives on, and signing out twice is no error.
    assert.equal((await c.call('GET', '/v1/users/me', { token: other.access_token })).status, 200)
    assert.equal((await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: other.refresh_token } })).status, 200)
    assert.equal((await c.call('POST', '/v1/auth/logout', { body: { refresh_token: next.refresh_token } })).status, 204)
  })

  it('a sign-out with an older refresh token of the session, or with the access token alone, ends it too', async () => {
    const cases: [string, (s: any, next: any) => { token?: string; body: unknown }][] = [
      ['spent refresh token', (s) => ({ body: { refresh_token: s.refresh_token } })],
      ['access token only', (_s, next) => ({ token: next.access_token, body: {} })],
    ]
    for (const [what, request] of cases) {
      const s = await c.session('bob')
      const next = (await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: s.refresh_token } })).body
      assert.equal((await c.call('POST', '/v1/auth/logout', request(s, next))).status, 204, what)
      assert.equal((await c.call('POST', '/v1/auth/refresh', { body: { refresh_token: next.refresh_token } })).status, 401, what)
      assert.equal((await c.call('GET', '/v1/users/me', { token: next.access_token })).status, 401, what)
    }
  })

  it('tells a missing, an unknown and a malformed authorization apart', async () => {
    const cases: [Record<string, string>, string][] = [
      [{}, 'unauthorized'],
      [{ Authorization: 'Bearer not-a-token' }, 'invalid_token'],
      [{ Authorization: 'Basic abc' }, 'unauthorized'],
    ]
    for (const [headers, code] of cases) {
      const r = await c.call('GET', '/v1/users/me', { headers })
      assert.equal(r.status, 401)
      assert.equal(r.body.code, code)
    }
  })
})

describe('phone call check', () => {
  const init = (phone = '+79991112233') => c.call('POST', '/v1/auth/callcheck/init', { body: { phone } })
  const status = async (id: string) => (await c.call('GET', `/v1/auth/callcheck/${encodeURIComponent(id)}/status`)).body.status
  const verify = (id: string) => c.call('POST', '/v1/auth/callcheck/verify', { body: { check_id: id } })

  it('signs in once the call is confirmed, and only once', async () => {
    const r = await init()
    assert.equal(r.status, 200)
    assert.deepEqual(Object.keys(r.body).sort(), ['call_phone_pretty', 'check_id', 'expires_at'])
    const id = r.body.check_id
    assert.ok(![401, 402, 202].includes(await status(id)), 'waiting at first')
    assert.equal((await verify(id)).body.code, 'callcheck_pending')

    await c.control('callcheck/confirm', { phone: '+79991112233' })
    assert.equal(await status(id), 401)
    const v = await verify(id)
    assert.equal(v.status, 200)
    assert.equal(v.body.user.id, 'user-alice')
    assert.equal(v.body.is_new_user, false)
    assert.equal((await verify(id)).status, 409)
  })

  it('signs up an unknown number through the call', async () => {
    const id = (await init('+375297654321')).body.check_id
    await c.control('callcheck/confirm', { check_id: id })
    const v = await verify(id)
    assert.equal(v.body.is_new_user, true)
    assert.equal(v.body.user.phone, '+375297654321')
    assert.equal(v.body.profile_required, true)
  })

  it('reports a rejected call, an expired check and refuses bad numbers', async () => {
    const rejected = (await init()).body.check_id
    await c.control('callcheck/status', { check_id: rejected, status: 202 })
    assert.equal(await status(rejected), 202)
    assert.equal((await verify(rejected)).body.code, 'callcheck_rejected')

    const late = (await init()).body.check_id
    await c.control('clock/advance', { seconds: 301 })
    assert.equal(await status(late), 402)
    assert.equal((await verify(late)).body.code, 'callcheck_expired')

    for (const phone of ['89991112233', '+7999', 'abc']) assert.equal((await init(phone)).status, 400, phone)
    assert.equal((await c.call('GET', '/v1/auth/callcheck/unknown/status')).status, 404)
  })

  it('limits the starts per number', async () => {
    for (let i = 0; i < 5; i++) assert.equal((await init()).status, 200)
    const r = await init()
    assert.equal(r.status, 429)
    assert.equal(r.body.code, 'callcheck_rate_limited')
    assert.equal((await init('+79994445566')).status, 200, 'another number is not limited')
    await c.control('clock/advance', { seconds: 601 })
    assert.equal((await init()).status, 200)
  })
})

describe('desktop QR login', () => {
  const poll = async (token: string) => (await c.call('GET', `/v1/auth/desktop/status?token=${encodeURIComponent(token)}`)).body

  it('hands the session out once after the phone confirms it', async () => {
    const r = await c.call('POST', '/v1/auth/desktop/session')
    assert.deepEqual(Object.keys(r.body).sort(), ['expires_at', 'login_token', 'qr_payload'])
    assert.ok(r.body.qr_payload.includes(r.body.login_token))
    assert.deepEqual(await poll(r.body.login_token), { status: 'pending' })

    const phone = await c.session('bob')
    const ok = await c.call('POST', '/v1/auth/desktop/confirm', { token: phone.access_token, body: { login_token: r.body.login_token } })
    assert.equal(ok.status, 204)
    const confirmed = await poll(r.body.login_token)
    assert.equal(confirmed.status, 'confirmed')
    assert.equal(confirmed.user.id, 'user-bob')
    assert.equal((await c.call('GET', '/v1/users/me', { token: confirmed.access_token })).body.id, 'user-bob')
    assert.deepEqual(await poll(r.body.login_token), { status: 'claimed' }, 'no second copy of the tokens')
  })

  it('expires, and refuses a confirmation of an expired code', async () => {
    const token = (await c.call('POST', '/v1/auth/desktop/session')).body.login_token
    await c.control('clock/advance', { seconds: 181 })
    assert.equal((await poll(token)).status, 'expired')
    const phone = await c.session('bob')
    const late = await c.call('POST', '/v1/auth/desktop/confirm', { token: phone.access_token, body: { login_token: token } })
    assert.equal(late.status, 409)
    assert.equal((await c.call('GET', '/v1/auth/desktop/status')).status, 400)
  })

  it('is approved through the control API for tests', async () => {
    const token = (await c.call('POST', '/v1/auth/desktop/session')).body.login_token
    await c.control('qr/approve', { login: 'carol' })
    assert.equal((await poll(token)).user.id, 'user-carol')
  })
})

describe('the current user', () => {
  it('changes profile fields and checks them', async () => {
    const s = await c.session('newbie')
    const me = () => c.call('GET', '/v1/users/me', { token: s.access_token })
    assert.equal((await me()).body.profile_completed, false)

    const ok = await c.call('PATCH', '/v1/users/me', {
      token: s.access_token,
      body: { nickname: ' newbie_1 ', first_name: '  ', last_name: null, email: null, dm_visibility: 'friends' },
    })
    assert.equal(ok.status, 200)
    assert.equal(ok.body.nickname, 'newbie_1')
    assert.equal(ok.body.first_name, '')
    assert.equal(ok.body.profile_completed, true)
    assert.equal(ok.body.dm_visibility, 'friends')
    assert.deepEqual((await me()).body, ok.body)

    const bad: [unknown, number, string][] = [
      [{ nickname: 'bob' }, 409, 'nickname_already_taken'],
      [{ nickname: 'ab' }, 400, 'validation_error'],
      [{ email: 'a@b' }, 400, 'validation_error'],
      [{ phone_visibility: 'all' }, 400, 'validation_error'],
    ]
    for (const [body, status, code] of bad) {
      const r = await c.call('PATCH', '/v1/users/me', { token: s.access_token, body })
      assert.deepEqual([r.status, r.body.code], [status, code], JSON.stringify(body))
    }
  })

  it('answers nickname availability, counting the caller\'s own names as free', async () => {
    const s = await c.session('alice')
    const avail = async (nick: string, token?: string) =>
      (await c.call('GET', `/v1/auth/nickname-available?nickname=${encodeURIComponent(nick)}`, { token })).body.available
    assert.equal(await avail('free_name'), true)
    assert.equal(await avail('BOB'), false)
    assert.equal(await avail('ab'), false)
    assert.equal(await avail('alice'), false)
    assert.equal(await avail('alice', s.access_token), true)
  })

  it('changes the password only with the right current one, without a 401', async () => {
    const s = await c.session('alice')
    const put = (body: unknown) => c.call('PUT', '/v1/users/me/password', { token: s.access_token, body })
    const wrong = await put({ current_password: 'nope', new_password: 'newpass1' })
    assert.deepEqual([wrong.status, wrong.body.code], [400, 'invalid_password'])
    assert.equal((await put({ current_password: 'alice123', new_password: ' 1234 ' })).status, 400)
    assert.equal((await put({ current_password: 'alice123', new_password: 'newpass1' })).status, 204)
    await c.login('alice', 'newpass1')
  })

  it('lets an account without a password set one', async () => {
    const id = (await c.call('POST', '/v1/auth/callcheck/init', { body: { phone: '+79990001122' } })).body.check_id
    await c.control('callcheck/confirm', { check_id: id })
    const v = (await c.call('POST', '/v1/auth/callcheck/verify', { body: { check_id: id } })).body
    assert.equal(v.user.has_password, false)
    const r = await c.call('PUT', '/v1/users/me/password', { token: v.access_token, body: { new_password: 'first-pass' } })
    assert.equal(r.status, 204)
    assert.equal((await c.login('+79990001122', 'first-pass')).user.has_password, true)
  })
})

describe('cross-origin access', () => {
  it('allows the application origins only, with preflight and the Authorization header', async () => {
    const cases: [string, boolean][] = [
      ['app://localhost', true],
      ['http://localhost:5173', true],
      ['http://127.0.0.1:4173', true],
      ['http://localhost', true],
      ['https://localhost:5173', false],
      ['http://evil.example', false],
      ['http://localhost.evil.example', false],
      ['app://localhost.evil', false],
    ]
    for (const [origin, allowed] of cases) {
      const pre = await c.call('OPTIONS', '/v1/users/me', {
        headers: { Origin: origin, 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'authorization,content-type' },
      })
      assert.equal(pre.status, allowed ? 204 : 403, origin)
      assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null, origin)
      if (allowed) {
        assert.match(pre.headers.get('access-control-allow-headers') ?? '', /Authorization/)
        assert.match(pre.headers.get('access-control-allow-methods') ?? '', /PATCH/)
      }
      const err = await c.call('GET', '/v1/users/me', { headers: { Origin: origin } })
      assert.equal(err.headers.get('access-control-allow-origin'), allowed ? origin : null, 'error answers carry CORS too')
    }
  })
})

describe('control', () => {
  it('reset brings the seeded state back', async () => {
    await c.call('POST', '/v1/auth/register', { body: { login: 'temp_user', password: 'secret1' } })
    assert.equal((await c.call('POST', '/v1/auth/register', { body: { login: 'temp_user', password: 'secret1' } })).status, 409)
    await c.control('reset')
    assert.equal((await c.call('POST', '/v1/auth/register', { body: { login: 'temp_user', password: 'secret1' } })).status, 201)
  })

  it('refuses pages of foreign origins', async () => {
    const r = await c.call('POST', '/__control/reset', { headers: { Origin: 'http://evil.example', 'Content-Type': 'text/plain' }, body: '{}' })
    assert.equal(r.status, 403)
    assert.equal((await c.call('POST', '/__control/reset', { headers: { Origin: 'http://localhost:5173' } })).status, 200)
  })

  it('injects failures for the next matching requests', async () => {
    await c.control('faults', { method: 'POST', path: '/v1/auth/refresh', status: 500, body: { code: 'boom', message: 'x' }, times: 2 })
    for (let i = 0; i < 2; i++) assert.equal((await c.call('POST', '/v1/auth/refresh', { body: {} })).status, 500)
    assert.equal((await c.call('POST', '/v1/auth/refresh', { body: {} })).status, 400)
    const html = '<html>Bad gateway</html>'
    await c.control('faults', { path: '/api/v1/chat/', status: 502, text: html })
    const r = await c.call('GET', '/api/v1/chat/conversations')
    assert.deepEqual([r.status, r.body], [502, html])
    const count = await c.call('GET', '/__control/requests?method=POST&path=/v1/auth/refresh')
    assert.equal(count.body.count, 3)
  })

  it('an exact fault leaves the routes below its path alone', async () => {
    const token = (await c.session('alice')).access_token
    await c.control('faults', { path: '/v1/users/me', exact: true, status: 500, times: 2 })
    const password = await c.call('PUT', '/v1/users/me/password', { token, body: { current_password: 'x', new_password: 'yyyyyy' } })
    assert.equal(password.status, 400) // the route's own answer (a wrong current password)
    assert.equal((await c.call('GET', '/v1/users/me', { token })).status, 500)
    assert.equal((await c.call('GET', '/v1/users/me', { token })).status, 500)
    assert.equal((await c.call('GET', '/v1/users/me', { token })).status, 200)
  })

  it('aims a fault at one path alone with exact', async () => {
    const token = (await c.session('alice')).access_token
    await c.control('faults', { method: 'GET', path: '/v1/communities/1/channels', exact: true, status: 200, body: { data: { channels: [], categories: [] } } })
    assert.equal((await c.call('GET', '/v1/communities/1/channels/permissions', { token })).body.data.constructor, Object)
    assert.deepEqual((await c.call('GET', '/v1/communities/1/channels', { token })).body, { data: { channels: [], categories: [] } })
    assert.ok((await c.call('GET', '/v1/communities/1/channels', { token })).body.data.channels.length > 0, 'the fault is taken')
  })
})

describe('contacts', () => {
  const book = async (token: string) =>
    Object.fromEntries((await c.call('GET', '/v1/users/contacts/book', { token })).body.data.map((e: any) => [e.user.id, e.relationship]))

  it('shows each side of the seeded relationships', async () => {
    const [alice, bob, carol] = await Promise.all(['alice', 'bob', 'carol'].map(async (l) => (await c.session(l)).access_token))
    assert.deepEqual(await book(alice), { 'user-bob': 'mutual', 'user-carol': 'incoming_added' })
    assert.deepEqual(await book(bob), { 'user-alice': 'mutual', 'user-carol': 'request_outgoing' })
    assert.deepEqual(await book(carol), { 'user-alice': 'added', 'user-bob': 'request_incoming' })
    const incoming = (await c.call('GET', '/v1/users/contacts/requests/incoming', { token: carol })).body.data
    assert.deepEqual(incoming.map((r: any) => r.user.id), ['user-bob'])
    assert.equal(typeof incoming[0].request.id, 'number')
  })

  it('runs a friend request from search to removal', async () => {
    const [newbie, alice] = await Promise.all(['newbie', 'alice'].map(async (l) => (await c.session(l)).access_token))
    const found = (await c.call('GET', '/v1/users/contacts/search?q=ali&limit=5', { token: newbie })).body.data
    assert.deepEqual(found.map((u: any) => [u.id, u.relationship, u.phone]), [['user-alice', 'none', null]])
    const add = (token: string, target: string) => c.call('POST', '/v1/users/contacts/add', { token, body: { target_user_id: target } })
    assert.deepEqual((await add(newbie, 'user-alice')).body, { status: 'pending' })
    const again = await add(newbie, 'user-alice')
    assert.deepEqual([again.status, again.body.code], [409, 'friend_request_exists'])
    const request = (await c.call('GET', '/v1/users/contacts/requests/incoming', { token: alice })).body.data[0].request.id
    assert.equal((await c.call('POST', `/v1/users/contacts/requests/${request}/respond`, { token: newbie, body: { accept: true } })).status, 404, 'only the receiver answers')
    assert.equal((await c.call('POST', `/v1/users/contacts/requests/${request}/respond`, { token: alice, body: { accept: true } })).status, 204)
    assert.equal((await book(newbie))['user-alice'], 'mutual')
    assert.equal((await add(alice, 'user-newbie')).body.code, 'already_friends')
    assert.equal((await c.call('DELETE', '/v1/users/contacts/user-newbie?scope=mutual', { token: alice })).status, 204)
    assert.deepEqual(await book(newbie), {})
  })

  it('adds back someone who added first, or hides them', async () => {
    const alice = (await c.session('alice')).access_token
    assert.equal((await c.call('POST', '/v1/users/contacts/user-carol/ignore', { token: alice })).status, 204)
    assert.equal((await book(alice))['user-carol'], undefined)
    await c.control('reset')
    const again = (await c.session('alice')).access_token
    const r = await c.call('POST', '/v1/users/contacts/add', { token: again, body: { target_user_id: 'user-carol' } })
    assert.deepEqual(r.body, { status: 'mutual' })
  })
})

describe('passkeys', () => {
  it('lists the seeded ones, keeps a new one with its kind of device, and deletes by an id with "-" and "_"', async () => {
    const token = (await c.session('alice')).access_token
    const list = async () => (await c.call('GET', '/v1/auth/passkey/credentials', { token })).body.data
    const seeded = await list()
    assert.deepEqual(seeded.map((p: any) => p.device_type), ['platform', 'cross-platform'])
    assert.ok(seeded.every((p: any) => /[-]/.test(p.id) && /_/.test(p.id)))

    const begin = (await c.call('POST', '/v1/auth/passkey/register/begin', { token })).body.options
    assert.match(begin.challenge, /^[A-Za-z0-9_-]+$/)
    assert.deepEqual(begin.excludeCredentials.map((e: any) => e.id), seeded.map((p: any) => p.id))
    const register = (id: string, transports: string[]) =>
      c.call('POST', '/v1/auth/passkey/register/complete', {
        token,
        body: { credential_name: 'Passkey', response: { id, rawId: id, type: 'public-key', response: { transports } } },
      })
    assert.equal((await register('new-key_1', ['internal'])).status, 204)
    assert.equal((await register('usb-key_2', ['usb'])).status, 204)
    assert.equal((await register('usb-key_2', ['usb'])).status, 409, 'the same credential twice')
    assert.equal((await register('not base64url!', [])).status, 400)
    assert.deepEqual((await list()).slice(2).map((p: any) => [p.id, p.device_type]), [['new-key_1', 'platform'], ['usb-key_2', 'cross-platform']])

    assert.equal((await c.call('DELETE', `/v1/auth/passkey/credentials/${seeded[0].id}`, { token })).status, 204)
    assert.equal((await c.call('DELETE', `/v1/auth/passkey/credentials/${seeded[0].id}`, { token })).status, 404)
    assert.deepEqual((await list()).map((p: any) => p.id), [seeded[1].id, 'new-key_1', 'usb-key_2'])
    await c.control('reset')
  })
})
