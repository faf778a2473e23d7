import type { App } from '../app.ts'
import { badRequest, forbidden, notFound } from '../http/errors.ts'
import type { Ctx, Router } from '../http/router.ts'
import { reply } from '../http/router.ts'
import { positiveId, queryInt, str, toInt } from '../http/validate.ts'
import type { Sticker, StickerPack } from '../state/model.ts'
import { packDto } from '../state/views.ts'
import { CHAT } from './chat.ts'
import { callerOf } from './common.ts'

const PACKS = `${CHAT}/stickers/packs`
const PACK_LIMIT = 120

export function registerStickerRoutes(r: Router, app: App): void {
  const s = () => app.state
  const me = (ctx: Ctx) => {
    const c = callerOf(app, ctx)
    if (!c.user) throw forbidden('Гостю это недоступно')
    return c.user
  }
  const pack = (raw: string) => {
    const p = s().stickerPacks.get(positiveId(raw))
    if (!p) throw notFound('Набор не найден')
    return p
  }
  const own = (ctx: Ctx) => {
    const user = me(ctx)
    const p = pack(ctx.params.id)
    if (p.author_id !== user.id) throw forbidden('Это не ваш набор')
    return { user, p }
  }
  const installs = (userId: string) => {
    let list = s().stickerInstalls.get(userId)
    if (!list) s().stickerInstalls.set(userId, (list = []))
    return list
  }
  const newStickers = (p: StickerPack, raw: unknown): Sticker[] => {
    if (!Array.isArray(raw) || raw.length === 0) throw badRequest('Добавьте хотя бы один стикер')
    if (p.stickers.length + raw.length > PACK_LIMIT) throw badRequest('В наборе не больше 120 стикеров', 'pack_full')
    return raw.map((x, i) => {
      const o = (typeof x === 'object' && x !== null ? x : {}) as Record<string, unknown>
      const media = typeof o.media_id === 'string' ? s().media.get(o.media_id) : undefined
      if (!media) throw badRequest('Картинка стикера не загружена')
      return {
        id: s().next('sticker'),
        pack_id: p.id,
        media_id: media.id,
        emoji: typeof o.emoji === 'string' ? o.emoji : '',
        position: p.stickers.length + i,
        width: toInt(o.width) ?? media.width,
        height: toInt(o.height) ?? media.height,
      }
    })
  }

  r.get(PACKS, (ctx) => {
    const user = me(ctx)
    const packs = installs(user.id).map((id) => s().stickerPacks.get(id)).filter((p) => p !== undefined)
    return { packs: packs.map((p) => packDto(s(), p, user.id)) }
  })

  // The catalogue: every pack, oldest first; the cursor is the position to continue from.
  r.get(`${PACKS}/discover`, (ctx) => {
    const user = me(ctx)
    const limit = queryInt(ctx.query, 'limit', 30, 1, 100)
    const from = queryInt(ctx.query, 'cursor', 0, 0, Number.MAX_SAFE_INTEGER)
    const all = [...s().stickerPacks.values()]
    const page = all.slice(from, from + limit)
    return { packs: page.map((p) => packDto(s(), p, user.id)), next_cursor: from + limit < all.length ? String(from + limit) : null }
  })

  r.get(`${PACKS}/by-sticker/:mediaId`, (ctx) => {
    const user = me(ctx)
    const p = [...s().stickerPacks.values()].find((x) => x.stickers.some((st) => st.media_id === ctx.params.mediaId))
    if (!p) throw notFound('Набор не найден')
    return packDto(s(), p, user.id)
  })

  r.post(PACKS, async (ctx) => {
    const user = me(ctx)
    const body = await ctx.json()
    const p: StickerPack = {
      id: s().next('pack'),
      name: str(body, 'name', { min: 1, max: 64 }),
      author_id: user.id,
      is_builtin: false,
      thumb_media_id: null,
      stickers: [],
      created_at: app.clock.iso(),
    }
    p.stickers = newStickers(p, body.stickers)
    s().stickerPacks.set(p.id, p)
    installs(user.id).push(p.id)
    return reply(201, packDto(s(), p, user.id))
  })

  r.post(`${PACKS}/:id/stickers`, async (ctx) => {
    const { user, p } = own(ctx)
    p.stickers.push(...newStickers(p, (await ctx.json()).stickers))
    return packDto(s(), p, user.id)
  })

  r.delete(`${PACKS}/:id/stickers/:stickerId`, (ctx) => {
    const { p } = own(ctx)
    const i = p.stickers.findIndex((st) => st.id === toInt(ctx.params.stickerId))
    if (i < 0) throw notFound('Стикер не найден')
    p.stickers.splice(i, 1)
    return undefined
  })

  r.delete(`${PACKS}/:id`, (ctx) => {
    const { p } = own(ctx)
    s().stickerPacks.delete(p.id)
    for (const [u, list] of s().stickerInstalls) s().stickerInstalls.set(u, list.filter((id) => id !== p.id))
    return undefined
  })

  r.post(`${PACKS}/:id/install`, (ctx) => {
    const user = me(ctx)
    const p = pack(ctx.params.id)
    const list = installs(user.id)
    if (!list.includes(p.id)) list.push(p.id)
    return undefined
  })

  r.delete(`${PACKS}/:id/install`, (ctx) => {
    const user = me(ctx)
    const p = pack(ctx.params.id)
    s().stickerInstalls.set(user.id, installs(user.id).filter((id) => id !== p.id))
    return undefined
  })
}
