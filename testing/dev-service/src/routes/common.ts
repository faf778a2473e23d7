import type { App } from '../app.ts'
import { ApiError, unauthorized } from '../http/errors.ts'
import type { Ctx } from '../http/router.ts'
import type { Guest, User } from '../state/model.ts'

/** The signed-in account behind the request. Guests are refused: the auth service is not theirs. */
export function accountOf(app: App, ctx: Ctx): User {
  const p = ctx.auth()
  if (p.guest) throw new ApiError(403, 'guest_mode', 'Гостю недоступен auth-service')
  const user = app.state.users.get(p.userId)
  if (!user) throw unauthorized('Пользователь не найден', 'invalid_token')
  return user
}

/** The caller of the chat and community services: an account or a guest of one channel. */
export function callerOf(app: App, ctx: Ctx): { id: string; user?: User; guest?: Guest } {
  const p = ctx.auth()
  if (p.guest) {
    const guest = app.state.guests.get(p.userId)
    if (!guest || guest.expires_at <= app.clock.now()) throw unauthorized('Гостевая сессия завершена', 'token_expired')
    return { id: guest.id, guest }
  }
  const user = app.state.users.get(p.userId)
  if (!user) throw unauthorized('Пользователь не найден', 'invalid_token')
  return { id: user.id, user }
}
