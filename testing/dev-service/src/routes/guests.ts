import { randomBytes } from 'node:crypto'
import type { App } from '../app.ts'
import { ApiError, badRequest, forbidden, notFound } from '../http/errors.ts'
import type { Ctx, Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { int, str } from '../http/validate.ts'
import { Perm } from '../state/model.ts'
import { inviteDto, inviteStatus } from '../state/views.ts'
import type { Conversations } from './chat.ts'
import { callerOf } from './common.ts'

/** Guest invites of the community service and the public guest entry. */
export function registerGuestRoutes(r: Router, app: App, convs: Conversations): void {
  const s = () => app.state
  const account = (ctx: Ctx) => {
    const c = callerOf(app, ctx)
    if (!c.user) throw forbidden('Гостю это недоступно')
    return c.user
  }
  const channelOf = (communityId: string, channelId: string) => {
    const ch = s().channels.get(channelId)
    if (!ch || ch.community_id !== communityId) throw notFound('Канал не найден')
    return ch
  }
  const roleOf = (communityId: string, roleId: string) => {
    const role = s().roles.get(roleId)
    if (!role || role.community_id !== communityId) throw notFound('Роль не найдена')
    return role
  }

  // ---- guest invites ----

  r.post('/v1/communities/:id/channels/:channelId/guest-invites', async (ctx) => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community || !s().member(community.id, user.id)) throw notFound('Сообщество не найдено')
    const ch = channelOf(community.id, ctx.params.channelId)
    if (!s().can(community.id, user.id, Perm.CreateInvite, ch.id)) throw forbidden()
    const body = await ctx.json()
    const roleId = body.guest_role_id === null || body.guest_role_id === undefined || body.guest_role_id === '' ? null : String(body.guest_role_id)
    if (roleId !== null && roleOf(community.id, roleId).is_everyone) throw badRequest('Для @everyone передайте null')
    const inv = {
      id: s().nextText('invite'),
      code: randomBytes(6).toString('base64url'),
      community_id: community.id,
      channel_id: ch.id,
      guest_role_id: roleId,
      expires_at: app.clock.now() + int(body, 'expires_in_minutes', { min: 1, max: 366 * 24 * 60 }) * 60_000,
      max_guests: int(body, 'max_guests', { min: 1, max: 10_000 }),
      used_guests: 0,
      session_max_seconds: int(body, 'session_max_seconds', { min: 60, max: 30 * 24 * 3600 }),
      revoked: false,
      created_by: user.id,
      created_at: app.clock.iso(),
    }
    s().invites.set(inv.id, inv)
    return reply(201, inviteDto(s(), inv, app.clock))
  })

  const inviteList = (ctx: Ctx, channelId?: string) => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community || !s().member(community.id, user.id)) throw notFound('Сообщество не найдено')
    if (channelId) channelOf(community.id, channelId)
    return { user, community }
  }
  const invite = (communityId: string, inviteId: string, channelId?: string) => {
    const inv = s().invites.get(inviteId)
    if (!inv || inv.community_id !== communityId || (channelId && inv.channel_id !== channelId)) throw notFound('Ссылка не найдена')
    return inv
  }

  r.get('/v1/communities/:id/channels/:channelId/guest-invites', (ctx) => {
    const { community } = inviteList(ctx, ctx.params.channelId)
    const data = [...s().invites.values()].filter((i) => i.community_id === community.id && i.channel_id === ctx.params.channelId)
    return { data: data.map((i) => inviteDto(s(), i, app.clock)) }
  })

  r.delete('/v1/communities/:id/channels/:channelId/guest-invites/:inviteId', (ctx) => {
    const { user, community } = inviteList(ctx, ctx.params.channelId)
    const inv = invite(community.id, ctx.params.inviteId, ctx.params.channelId)
    if (inv.created_by !== user.id && !s().can(community.id, user.id, Perm.ManageChannels)) throw forbidden()
    inv.revoked = true
    return undefined
  })

  r.get('/v1/communities/:id/guest-invites', (ctx) => {
    const { community } = inviteList(ctx)
    const data = [...s().invites.values()].filter((i) => i.community_id === community.id)
    return { data: data.map((i) => inviteDto(s(), i, app.clock)) }
  })

  r.delete('/v1/communities/:id/guest-invites/:inviteId', (ctx) => {
    const { user, community } = inviteList(ctx)
    const inv = invite(community.id, ctx.params.inviteId)
    if (inv.created_by !== user.id && !s().can(community.id, user.id, Perm.ManageChannels)) throw forbidden()
    s().invites.delete(inv.id)
    // The guest sessions of a deleted link end with it.
    for (const g of [...s().guests.values()]) {
      if (g.invite_id !== inv.id) continue
      app.tokens.revokeUser(g.id)
      s().guests.delete(g.id)
      app.hub.drop(g.id, 4001)
    }
    return undefined
  })

  // ---- guest entry (public) ----

  const byCode = (code: string) => {
    const inv = [...s().invites.values()].find((i) => i.code === code)
    if (!inv) throw notFound('Приглашение не найдено или недействительно')
    return inv
  }

  r.get('/v1/guest/invites/:code', (ctx) => {
    const inv = byCode(ctx.params.code)
    const community = s().communities.get(inv.community_id)!
    return {
      community_id: community.id,
      community_name: community.name,
      channel_id: inv.channel_id,
      channel_name: s().channels.get(inv.channel_id)?.name ?? '',
      is_public: community.is_public,
      active: inviteStatus(inv, app.clock.now()) === 'active',
      expires_at: app.clock.iso(inv.expires_at),
      max_guests: inv.max_guests,
      used_guests: inv.used_guests,
      session_max_seconds: inv.session_max_seconds,
    }
  })

  r.post('/v1/guest/invites/:code/enter', async (ctx) => {
    const inv = byCode(ctx.params.code)
    const community = s().communities.get(inv.community_id)!
    const nickname = str(await ctx.json(), 'nickname', { min: 1, max: 32 })
    const status = inviteStatus(inv, app.clock.now())
    if (status !== 'active') {
      const text = { revoked: 'Ссылка больше не действует', expired: 'Срок действия ссылки истёк', full: 'По этой ссылке уже вошло максимальное число гостей' }[status]
      throw new ApiError(410, `invite_${status}`, text)
    }
    if (!community.is_public) throw forbidden('Сообщество закрытое — гостевой вход недоступен', 'community_private')
    const channel = s().channels.get(inv.channel_id)!
    inv.used_guests++
    const guestId = `guest_${randomBytes(8).toString('hex')}`
    const expiresAt = app.clock.now() + inv.session_max_seconds * 1000
    let conversationId = 0
    if (channel.type === 'text') {
      const conv = convs.channelConversation(community.id, channel.id)
      conversationId = conv.id
    }
    s().guests.set(guestId, {
      id: guestId, nickname, community_id: community.id, channel_id: channel.id, conversation_id: conversationId,
      invite_id: inv.id, role_id: inv.guest_role_id, expires_at: expiresAt,
    })
    if (conversationId) convs.ensureParticipant(s().conversations.get(conversationId)!, guestId)
    return {
      access_token: app.tokens.issueGuestAccess(guestId, expiresAt),
      guest_user_id: guestId,
      nickname,
      community_id: community.id,
      channel_id: channel.id,
      conversation_id: conversationId,
      session_expires_at: app.clock.iso(expiresAt),
    }
  })
}
