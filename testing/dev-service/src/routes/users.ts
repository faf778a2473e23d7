import type { App } from '../app.ts'
import { hashPassword, verifyPassword } from '../auth/passwords.ts'
import { ApiError, badRequest, conflict, notFound } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { optStr, positiveId, queryInt, str } from '../http/validate.ts'
import type { User } from '../state/model.ts'
import { PRIVACY_FIELDS } from '../state/model.ts'
import { currentUserDto, profileDto } from '../state/views.ts'
import { accountOf } from './common.ts'

const VISIBILITY = new Set(['everyone', 'friends', 'nobody'])
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

function contactUser(app: App, userId: string, viewerId: string) {
  const p = profileDto(app.state, userId, viewerId)
  return {
    id: userId,
    first_name: p?.first_name ?? null,
    last_name: p?.last_name ?? null,
    nickname: p?.nickname ?? null,
    phone: p?.phone ?? null,
    avatar_media_id: p?.avatar_media_id ?? null,
  }
}

/**
 * Changes the account's own profile fields as PATCH /v1/users/me does and tells the others
 * ("user.profile.updated"); the control API uses it to make another user edit a profile.
 */
export function updateProfile(app: App, user: User, body: Record<string, unknown>): void {
  const next: Partial<User> = {}
  for (const key of ['first_name', 'last_name'] as const) {
    const v = optStr(body, key, { max: 64 })
    if (v !== undefined) next[key] = v || (key === 'first_name' ? '' : null)
  }
  const nickname = optStr(body, 'nickname')
  if (nickname !== undefined) {
    if (nickname === null || [...nickname].length < 3 || [...nickname].length > 32) {
      throw badRequest('Никнейм должен содержать от 3 до 32 символов')
    }
    if (!/^[\p{L}\p{N}_.]+$/u.test(nickname)) throw badRequest('Никнейм может содержать только буквы, цифры, _ и .')
    if (app.state.nameTaken(nickname, user.id)) throw conflict('nickname_already_taken', 'Этот никнейм уже занят')
    next.nickname = nickname
  }
  const email = optStr(body, 'email', { max: 254 })
  if (email !== undefined) {
    if (email && !EMAIL.test(email)) throw badRequest('Введите корректный адрес почты')
    next.email = email || null
  }
  const avatar = optStr(body, 'avatar_media_id')
  if (avatar !== undefined) {
    if (avatar && !app.state.media.has(avatar)) throw notFound('Файл не найден')
    next.avatar_media_id = avatar || null
  }
  const privacy = { ...user.privacy }
  for (const f of PRIVACY_FIELDS) {
    if (!(f in body)) continue
    if (typeof body[f] !== 'string' || !VISIBILITY.has(body[f] as string)) {
      throw badRequest(`Недопустимое значение «${f}»`)
    }
    privacy[f] = body[f] as User['privacy'][typeof f]
  }
  Object.assign(user, next, { privacy })
  if (user.nickname) user.profile_completed = true
  app.hub.broadcast('user.profile.updated', { user_id: user.id }, user.id)
}

export function registerUserRoutes(r: Router, app: App): void {
  r.get('/v1/users/me', (ctx) => currentUserDto(accountOf(app, ctx)))

  r.patch('/v1/users/me', async (ctx) => {
    const user = accountOf(app, ctx)
    updateProfile(app, user, await ctx.json())
    return currentUserDto(user)
  })

  r.put('/v1/users/me/password', async (ctx) => {
    const user = accountOf(app, ctx)
    const body = await ctx.json()
    const next = str(body, 'new_password', { trim: false })
    if (next.trim().length < 6) throw badRequest('Минимум 6 символов')
    if (user.password_hash) {
      const current = typeof body.current_password === 'string' ? body.current_password : ''
      // Not 401: that would read as an expired session to the client.
      if (!(await verifyPassword(current, user.password_hash))) {
        throw new ApiError(400, 'invalid_password', 'Неверный текущий пароль')
      }
    }
    user.password_hash = await hashPassword(next)
    return undefined
  })

  // ---- contacts ----

  const invalidate = (userId: string) => app.hub.sendToUser(userId, 'contacts.book.invalidate', {})

  r.get('/v1/users/contacts/search', (ctx) => {
    const me = accountOf(app, ctx)
    const q = (ctx.query.get('q') ?? '').trim().toLowerCase()
    const limit = queryInt(ctx.query, 'limit', 20, 1, 100)
    if (!q) return { data: [] }
    const s = app.state
    const digits = q.replace(/\D/g, '')
    const found = []
    for (const u of s.users.values()) {
      if (u.id === me.id) continue
      const byName = s.visible(u, 'name_visibility', me.id) && [u.first_name, u.last_name].some((n) => n?.toLowerCase().includes(q))
      const byNick = s.visible(u, 'nickname_visibility', me.id) && !!u.nickname?.toLowerCase().includes(q.replace(/^@/, ''))
      const byPhone = digits.length >= 5 && s.visible(u, 'phone_visibility', me.id) && !!u.phone?.replace(/\D/g, '').includes(digits)
      if (!byName && !byNick && !byPhone) continue
      const rel = s.relationship(me.id, u.id)
      found.push({ ...contactUser(app, u.id, me.id), relationship: rel.relationship, ...(rel.request_id ? { contact_request_id: rel.request_id } : {}) })
      if (found.length >= limit) break
    }
    return { data: found }
  })

  r.get('/v1/users/contacts/requests/incoming', (ctx) => {
    const me = accountOf(app, ctx)
    const data = [...app.state.friendRequests.values()]
      .filter((q) => q.to === me.id && q.status === 'pending')
      .map((q) => ({ request: { id: q.id, status: q.status, created_at: q.created_at }, user: contactUser(app, q.from, me.id) }))
    return { data }
  })

  r.post('/v1/users/contacts/add', async (ctx) => {
    const me = accountOf(app, ctx)
    const target = str(await ctx.json(), 'target_user_id')
    const s = app.state
    if (target === me.id) throw badRequest('Нельзя добавить себя')
    if (!s.users.has(target)) throw notFound('Пользователь не найден')
    const rel = s.relationship(me.id, target).relationship
    if (rel === 'mutual') throw conflict('already_friends', 'Вы уже друзья')
    if (rel === 'request_outgoing' || rel === 'added') throw conflict('friend_request_exists', 'Заявка уже отправлена')
    if (rel === 'request_incoming' || rel === 'incoming_added') {
      // Adding back someone who asked or added first makes friends at once.
      const pending = s.pendingRequest(target, me.id)
      if (pending) pending.status = 'accepted'
      s.addEdge(me.id, target)
      s.addEdge(target, me.id)
      invalidate(target)
      return { status: 'mutual' }
    }
    const id = s.next('request')
    s.friendRequests.set(id, { id, from: me.id, to: target, status: 'pending', created_at: app.clock.iso() })
    app.hub.sendToUser(target, 'contacts.request.incoming', { request_id: id })
    return { status: 'pending' }
  })

  const ownRequest = (id: string, userId: string, side: 'from' | 'to') => {
    const q = app.state.friendRequests.get(positiveId(id))
    if (!q || q[side] !== userId || q.status !== 'pending') throw notFound('Заявка не найдена')
    return q
  }

  r.post('/v1/users/contacts/requests/:id/respond', async (ctx) => {
    const me = accountOf(app, ctx)
    const body = await ctx.json()
    if (typeof body.accept !== 'boolean') throw badRequest('Поле «accept» обязательно')
    const q = ownRequest(ctx.params.id, me.id, 'to')
    q.status = body.accept ? 'accepted' : 'declined'
    if (body.accept) {
      app.state.addEdge(q.from, q.to)
      app.state.addEdge(q.to, q.from)
    }
    invalidate(q.from)
    return undefined
  })

  r.post('/v1/users/contacts/requests/:id/cancel', (ctx) => {
    const me = accountOf(app, ctx)
    const q = ownRequest(ctx.params.id, me.id, 'from')
    q.status = 'cancelled'
    invalidate(q.to)
    return undefined
  })

  r.post('/v1/users/contacts/:userId/ignore', (ctx) => {
    const me = accountOf(app, ctx)
    const other = ctx.params.userId
    const pending = app.state.pendingRequest(other, me.id)
    if (pending) pending.status = 'declined'
    app.state.ignore(me.id, other)
    return undefined
  })

  r.get('/v1/users/contacts/book', (ctx) => {
    const me = accountOf(app, ctx)
    const s = app.state
    const data = []
    for (const u of s.users.values()) {
      if (u.id === me.id) continue
      const rel = s.relationship(me.id, u.id)
      if (rel.relationship === 'none') continue
      data.push({ user: contactUser(app, u.id, me.id), relationship: rel.relationship, ...(rel.request_id ? { contact_request_id: rel.request_id } : {}) })
    }
    return { data }
  })

  r.delete('/v1/users/contacts/:userId', (ctx) => {
    const me = accountOf(app, ctx)
    const other = ctx.params.userId
    const s = app.state
    s.removeEdge(me.id, other)
    if ((ctx.query.get('scope') ?? 'mutual') === 'mutual') {
      s.removeEdge(other, me.id)
      for (const q of s.friendRequests.values()) {
        const between = (q.from === me.id && q.to === other) || (q.from === other && q.to === me.id)
        if (between && q.status === 'pending') q.status = 'cancelled'
      }
    }
    invalidate(other)
    return undefined
  })
}
