import type { App } from '../app.ts'
import { badRequest, forbidden, notFound } from '../http/errors.ts'
import type { Ctx, Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { bool, idList, int, optStr, queryInt, str, toInt } from '../http/validate.ts'
import type { Channel, Community, Role } from '../state/model.ts'
import { EVERYONE_DEFAULT, Perm } from '../state/model.ts'
import { communityDto } from '../state/views.ts'
import { callerOf } from './common.ts'

const NAME_MAX = 100
const OWNER_ONLY = 'Управлять сообществом может только его владелец'
const U32 = 0xffffffff

function mask(v: unknown, key: string): number {
  const n = toInt(v)
  if (n === null || n < 0 || n > U32) throw badRequest(`Поле «${key}» — число от 0 до 4294967295`)
  return n >>> 0
}

export function registerCommunityRoutes(r: Router, app: App): void {
  const s = () => app.state
  const caller = (ctx: Ctx) => callerOf(app, ctx)
  const account = (ctx: Ctx) => {
    const c = caller(ctx)
    if (!c.user) throw forbidden('Гостю это недоступно')
    return c.user
  }
  /** A community the caller may look at: a member, anyone for a public one, a guest for its own. */
  const visibleCommunity = (ctx: Ctx, id: string): { community: Community; callerId: string } => {
    const me = caller(ctx)
    const community = s().communities.get(id)
    const ok = community && (me.guest ? me.guest.community_id === id : community.is_public || s().member(id, me.id))
    if (!ok) throw notFound('Сообщество не найдено')
    return { community, callerId: me.id }
  }
  /**
   * A community the signed-in account owns. Managing a community (its channels and categories, its
   * settings, roles, members and channel overrides) is the owner's alone: no role's right, not even
   * Administrator, opens it, as the client offers it to the owner only.
   */
  const owned = (ctx: Ctx): { community: Community; userId: string } => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community || !(community.is_public || s().member(community.id, user.id))) throw notFound('Сообщество не найдено')
    if (community.owner_id !== user.id) throw forbidden(OWNER_ONLY)
    return { community, userId: user.id }
  }
  const channelOf = (communityId: string, channelId: string): Channel => {
    const ch = s().channels.get(channelId)
    if (!ch || ch.community_id !== communityId) throw notFound('Канал не найден')
    return ch
  }
  const roleOf = (communityId: string, roleId: string): Role => {
    const role = s().roles.get(roleId)
    if (!role || role.community_id !== communityId) throw notFound('Роль не найдена')
    return role
  }
  const mine = (userId: string) => [...s().communities.values()].filter((c) => s().member(c.id, userId))

  // ---- communities ----

  r.get('/v1/communities', (ctx) => {
    const me = caller(ctx)
    if (me.guest) return { data: [communityDto(s(), s().communities.get(me.guest.community_id)!)] }
    return { data: mine(me.id).map((c) => communityDto(s(), c)) }
  })

  r.get('/v1/communities/search', (ctx) => {
    account(ctx)
    const q = (ctx.query.get('q') ?? '').trim().toLowerCase()
    const limit = queryInt(ctx.query, 'limit', 20, 1, 100)
    const data = [...s().communities.values()]
      .filter((c) => c.is_public && (!q || c.name.toLowerCase().includes(q) || c.description.toLowerCase().includes(q)))
      .slice(0, limit)
      .map((c) => communityDto(s(), c, true))
    return { data }
  })

  r.get('/v1/communities/popular', (ctx) => {
    account(ctx)
    const limit = queryInt(ctx.query, 'limit', 10, 1, 100)
    const data = [...s().communities.values()]
      .filter((c) => c.is_public)
      .map((c) => communityDto(s(), c, true))
      .sort((a, b) => (b.member_count ?? 0) - (a.member_count ?? 0))
      .slice(0, limit)
    return { data }
  })

  r.post('/v1/communities', async (ctx) => {
    const user = account(ctx)
    const body = await ctx.json()
    const id = s().nextText('community')
    const at = app.clock.iso()
    const community: Community = {
      id,
      name: str(body, 'name', { min: 1, max: NAME_MAX }),
      description: optStr(body, 'description', { max: 1000 }) ?? '',
      icon_url: optStr(body, 'icon_url', { max: 2048 }) ?? '',
      is_public: bool(body, 'is_public', true),
      owner_id: user.id,
      created_at: at,
    }
    s().communities.set(id, community)
    s().members.set(id, new Map([[user.id, { user_id: user.id, role_ids: [], nickname: '', joined_at: at }]]))
    const everyone = s().nextText('role')
    s().roles.set(everyone, { id: everyone, community_id: id, name: '@everyone', color: 0, position: 0, permissions: EVERYONE_DEFAULT, is_everyone: true, mentionable: false, show_separately: false, created_at: at })
    const text = s().nextText('category')
    s().categories.set(text, { id: text, community_id: id, name: 'Текстовые каналы', position: 0 })
    const voice = s().nextText('category')
    s().categories.set(voice, { id: voice, community_id: id, name: 'Голосовые каналы', position: 1 })
    const general = s().nextText('channel')
    s().channels.set(general, { id: general, community_id: id, name: 'общий', type: 'text', category_id: text, position: 0 })
    const lounge = s().nextText('channel')
    s().channels.set(lounge, { id: lounge, community_id: id, name: 'Общий', type: 'voice', category_id: voice, position: 0 })
    return reply(201, communityDto(s(), community))
  })

  r.get('/v1/communities/:id', (ctx) => ({ data: communityDto(s(), visibleCommunity(ctx, ctx.params.id).community, true) }))

  r.put('/v1/communities/:id', async (ctx) => {
    const { community } = owned(ctx)
    const body = await ctx.json()
    const name = optStr(body, 'name', { min: 1, max: NAME_MAX })
    if (name) community.name = name
    const description = optStr(body, 'description', { max: 1000 })
    if (description !== undefined) community.description = description ?? ''
    if ('is_public' in body) community.is_public = bool(body, 'is_public', community.is_public)
    const icon = optStr(body, 'icon_url', { max: 2048 })
    if (icon !== undefined) community.icon_url = icon ?? ''
    return undefined
  })

  r.post('/v1/communities/:id/join', (ctx) => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community) throw notFound('Сообщество не найдено')
    if (!community.is_public && !s().member(community.id, user.id)) throw forbidden('Сообщество закрытое', 'community_private')
    const members = s().members.get(community.id)!
    if (!members.has(user.id)) members.set(user.id, { user_id: user.id, role_ids: [], nickname: '', joined_at: app.clock.iso() })
    return undefined
  })

  r.post('/v1/communities/:id/leave', (ctx) => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community || !s().member(community.id, user.id)) throw notFound('Сообщество не найдено')
    if (community.owner_id === user.id) throw badRequest('Владелец не может покинуть сообщество', 'owner_cannot_leave')
    s().members.get(community.id)!.delete(user.id)
    return undefined
  })

  // ---- channels and categories ----

  r.get('/v1/communities/:id/channels', (ctx) => {
    const { community } = visibleCommunity(ctx, ctx.params.id)
    const channels = [...s().channels.values()].filter((c) => c.community_id === community.id).map(({ community_id: _c, ...ch }) => ch)
    const categories = [...s().categories.values()].filter((c) => c.community_id === community.id).map(({ community_id: _c, ...cat }) => cat)
    return { data: { channels, categories } }
  })

  const categoryRef = (communityId: string, raw: unknown): string | null => {
    if (raw === null || raw === undefined || raw === '') return null
    const cat = s().categories.get(String(raw))
    if (!cat || cat.community_id !== communityId) throw badRequest('Категория не найдена')
    return cat.id
  }

  r.post('/v1/communities/:id/channels', async (ctx) => {
    const { community } = owned(ctx)
    const body = await ctx.json()
    const type = body.type
    if (type !== 'text' && type !== 'voice') throw badRequest('Тип канала — «text» или «voice»')
    const categoryId = categoryRef(community.id, body.category_id)
    const siblings = [...s().channels.values()].filter((c) => c.community_id === community.id && c.category_id === categoryId)
    const ch: Channel = {
      id: s().nextText('channel'),
      community_id: community.id,
      name: str(body, 'name', { min: 1, max: NAME_MAX }),
      type,
      category_id: categoryId,
      position: siblings.reduce((m, c) => Math.max(m, c.position + 1), 0),
    }
    s().channels.set(ch.id, ch)
    const { community_id: _c, ...dto } = ch
    return reply(201, dto)
  })

  type Placement = { position: number; category_id: string | null }
  /** What a person sees of the order: categories in turn, and each group's channels in turn. */
  const arrangement = (communityId: string, cats: Map<string, number>, chans: Map<string, Placement>): string => {
    const inTurn = <T extends { id: string; position: number }>(list: T[]) =>
      list.map((x, i) => ({ x, i })).sort((a, b) => a.x.position - b.x.position || a.i - b.i).map(({ x }) => x.id)
    const categories = [...s().categories.values()]
      .filter((c) => c.community_id === communityId)
      .map((c) => ({ id: c.id, position: cats.get(c.id) ?? c.position }))
    const groups = new Map<string, Array<{ id: string; position: number }>>()
    for (const ch of s().channels.values()) {
      if (ch.community_id !== communityId) continue
      const place = chans.get(ch.id) ?? ch
      const key = place.category_id ?? ''
      groups.set(key, [...(groups.get(key) ?? []), { id: ch.id, position: place.position }])
    }
    const channels = [...groups].sort(([a], [b]) => a.localeCompare(b)).map(([key, list]) => [key, inTurn(list)])
    return JSON.stringify([inTurn(categories), channels])
  }

  // Everyone who may see the community may send its order, since the client lets everyone drag;
  // only the owner's order is kept. Anyone else's is refused when it would move anything.
  r.put('/v1/communities/:id/channels/reorder', async (ctx) => {
    const user = account(ctx)
    const { community } = visibleCommunity(ctx, ctx.params.id)
    const items = (await ctx.json()).items
    if (!Array.isArray(items)) throw badRequest('Поле «items» должно быть списком')
    // Every item is checked before any is applied: a refused order changes nothing.
    const cats = new Map<string, number>()
    const chans = new Map<string, Placement>()
    for (const raw of items) {
      const o = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>
      const position = int(o, 'position', { min: 0 })
      if (o.type === 'category') {
        const cat = s().categories.get(String(o.id))
        if (!cat || cat.community_id !== community.id) throw badRequest('Категория не найдена')
        cats.set(cat.id, position)
      } else {
        const ch = channelOf(community.id, String(o.id))
        chans.set(ch.id, { position, category_id: categoryRef(community.id, o.parent_id) })
      }
    }
    if (community.owner_id !== user.id) {
      if (arrangement(community.id, cats, chans) !== arrangement(community.id, new Map(), new Map())) throw forbidden(OWNER_ONLY)
      return undefined
    }
    for (const [id, position] of cats) s().categories.get(id)!.position = position
    for (const [id, place] of chans) Object.assign(s().channels.get(id)!, place)
    return undefined
  })

  r.put('/v1/communities/:id/channels/:channelId', async (ctx) => {
    const { community } = owned(ctx)
    const ch = channelOf(community.id, ctx.params.channelId)
    const body = await ctx.json()
    const name = optStr(body, 'name', { min: 1, max: NAME_MAX })
    if (name) {
      ch.name = name
      const conv = s().channelConversation(ch.id)
      if (conv) conv.name = name
    }
    if ('category_id' in body) ch.category_id = categoryRef(community.id, body.category_id)
    return undefined
  })

  r.delete('/v1/communities/:id/channels/:channelId', (ctx) => {
    const { community } = owned(ctx)
    const ch = channelOf(community.id, ctx.params.channelId)
    s().channels.delete(ch.id)
    s().overrides.delete(ch.id)
    for (const inv of s().invites.values()) if (inv.channel_id === ch.id) inv.revoked = true
    const conv = s().channelConversation(ch.id)
    if (conv) s().conversations.delete(conv.id)
    return undefined
  })

  r.post('/v1/communities/:id/categories', async (ctx) => {
    const { community } = owned(ctx)
    const name = str(await ctx.json(), 'name', { min: 1, max: NAME_MAX })
    const cats = [...s().categories.values()].filter((c) => c.community_id === community.id)
    const cat = { id: s().nextText('category'), community_id: community.id, name, position: cats.reduce((m, c) => Math.max(m, c.position + 1), 0) }
    s().categories.set(cat.id, cat)
    const { community_id: _c, ...dto } = cat
    return reply(201, dto)
  })

  const category = (communityId: string, id: string) => {
    const cat = s().categories.get(id)
    if (!cat || cat.community_id !== communityId) throw notFound('Категория не найдена')
    return cat
  }

  r.put('/v1/communities/:id/categories/:categoryId', async (ctx) => {
    const { community } = owned(ctx)
    category(community.id, ctx.params.categoryId).name = str(await ctx.json(), 'name', { min: 1, max: NAME_MAX })
    return undefined
  })

  r.delete('/v1/communities/:id/categories/:categoryId', (ctx) => {
    const { community } = owned(ctx)
    const cat = category(community.id, ctx.params.categoryId)
    s().categories.delete(cat.id)
    for (const ch of s().channels.values()) if (ch.category_id === cat.id) ch.category_id = null
    return undefined
  })

  // ---- roles and members ----

  r.get('/v1/communities/:id/roles', (ctx) => ({ data: s().communityRoles(visibleCommunity(ctx, ctx.params.id).community.id) }))

  const roleFields = (body: Record<string, unknown>, role: Partial<Role>) => {
    const name = optStr(body, 'name', { min: 1, max: NAME_MAX })
    if (name) role.name = name
    if ('color' in body) role.color = int(body, 'color', { min: 0, max: 0xffffff })
    if ('position' in body) role.position = int(body, 'position', { min: 0 })
    if ('permissions' in body) role.permissions = mask(body.permissions, 'permissions')
    if ('mentionable' in body) role.mentionable = bool(body, 'mentionable', false)
    if ('show_separately' in body) role.show_separately = bool(body, 'show_separately', false)
  }

  r.post('/v1/communities/:id/roles', async (ctx) => {
    const { community } = owned(ctx)
    const body = await ctx.json()
    const role: Role = {
      id: s().nextText('role'), community_id: community.id, name: str(body, 'name', { min: 1, max: NAME_MAX }), color: 0,
      position: 1, permissions: 0, is_everyone: false, mentionable: false, show_separately: false, created_at: app.clock.iso(),
    }
    roleFields(body, role)
    s().roles.set(role.id, role)
    return reply(201, role)
  })

  r.put('/v1/communities/:id/roles/:roleId', async (ctx) => {
    const { community } = owned(ctx)
    const role = roleOf(community.id, ctx.params.roleId)
    const body = await ctx.json()
    if (role.is_everyone && 'name' in body) throw badRequest('Роль @everyone не переименовывается')
    roleFields(body, role)
    return undefined
  })

  r.delete('/v1/communities/:id/roles/:roleId', (ctx) => {
    const { community } = owned(ctx)
    const role = roleOf(community.id, ctx.params.roleId)
    if (role.is_everyone) throw badRequest('Роль @everyone не удаляется')
    s().roles.delete(role.id)
    for (const m of s().members.get(community.id)!.values()) m.role_ids = m.role_ids.filter((id) => id !== role.id)
    for (const [ch, list] of s().overrides) s().overrides.set(ch, list.filter((o) => o.role_id !== role.id))
    return undefined
  })

  r.get('/v1/communities/:id/members', (ctx) => {
    const { community } = visibleCommunity(ctx, ctx.params.id)
    return { data: [...s().members.get(community.id)!.values()].map((m) => ({ ...m, role_ids: [...m.role_ids] })) }
  })

  const memberOf = (communityId: string, userId: string) => {
    const m = s().member(communityId, userId)
    if (!m) throw notFound('Участник не найден')
    return m
  }

  r.delete('/v1/communities/:id/members/:userId', (ctx) => {
    const { community } = owned(ctx)
    memberOf(community.id, ctx.params.userId)
    if (ctx.params.userId === community.owner_id) throw forbidden('Владельца нельзя выгнать')
    s().members.get(community.id)!.delete(ctx.params.userId)
    return undefined
  })

  r.put('/v1/communities/:id/members/:userId/roles', async (ctx) => {
    const { community } = owned(ctx)
    const m = memberOf(community.id, ctx.params.userId)
    const ids = [...new Set(idList(await ctx.json(), 'role_ids'))]
    for (const id of ids) if (roleOf(community.id, id).is_everyone) throw badRequest('Роль @everyone есть у всех')
    m.role_ids = ids
    return undefined
  })

  r.put('/v1/communities/:id/members/:userId/nickname', async (ctx) => {
    const user = account(ctx)
    const community = s().communities.get(ctx.params.id)
    if (!community) throw notFound('Сообщество не найдено')
    const m = memberOf(community.id, ctx.params.userId)
    // Someone else's nickname is the owner's to set; one's own takes ChangeNickname.
    if (user.id !== m.user_id) {
      if (community.owner_id !== user.id) throw forbidden(OWNER_ONLY)
    } else if (!s().can(community.id, user.id, Perm.ChangeNickname)) throw forbidden()
    m.nickname = optStr(await ctx.json(), 'nickname', { max: 32 }) ?? ''
    return undefined
  })

  // ---- channel permission overrides ----

  r.get('/v1/communities/:id/channels/permissions', (ctx) => {
    const { community } = visibleCommunity(ctx, ctx.params.id)
    const data: Record<string, unknown[]> = {}
    for (const ch of s().channels.values()) {
      const list = s().overrides.get(ch.id)
      if (ch.community_id === community.id && list?.length) data[ch.id] = list.map((o) => ({ ...o }))
    }
    return { data }
  })

  const overrideChannel = (ctx: Ctx) => {
    const user = account(ctx)
    const ch = s().channels.get(ctx.params.channelId)
    if (!ch) throw notFound('Канал не найден')
    if (s().communities.get(ch.community_id)?.owner_id !== user.id) throw forbidden(OWNER_ONLY)
    return ch
  }
  const target = (ch: Channel, roleId: unknown, userId: unknown): { role_id: string } | { user_id: string } => {
    const hasRole = typeof roleId === 'string' && roleId !== ''
    const hasUser = typeof userId === 'string' && userId !== ''
    if (hasRole === hasUser) throw badRequest('Укажите ровно одно из «role_id» и «user_id»')
    if (hasRole) {
      roleOf(ch.community_id, roleId as string)
      return { role_id: roleId as string }
    }
    return { user_id: userId as string }
  }
  const same = (o: { role_id?: string; user_id?: string }, t: { role_id?: string; user_id?: string }) =>
    (t.role_id !== undefined && o.role_id === t.role_id) || (t.user_id !== undefined && o.user_id === t.user_id)

  r.put('/v1/channels/:channelId/permissions', async (ctx) => {
    const ch = overrideChannel(ctx)
    const body = await ctx.json()
    const t = target(ch, body.role_id, body.user_id)
    const entry = { ...t, allow: mask(body.allow ?? 0, 'allow'), deny: mask(body.deny ?? 0, 'deny') }
    const list = s().overrides.get(ch.id) ?? []
    const i = list.findIndex((o) => same(o, t))
    if (i >= 0) list[i] = entry
    else list.push(entry)
    s().overrides.set(ch.id, list)
    return undefined
  })

  r.delete('/v1/channels/:channelId/permissions', (ctx) => {
    const ch = overrideChannel(ctx)
    const t = target(ch, ctx.query.get('role_id') ?? undefined, ctx.query.get('user_id') ?? undefined)
    s().overrides.set(ch.id, (s().overrides.get(ch.id) ?? []).filter((o) => !same(o, t)))
    return undefined
  })
}
