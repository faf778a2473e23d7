import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto'
import type { App } from '../app.ts'
import { signRoomToken, trackSource } from '../auth/room-tokens.ts'
import { ApiError, badRequest, forbidden } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { asReply } from '../http/router.ts'
import { bool, int, optStr, str } from '../http/validate.ts'
import { Perm } from '../state/model.ts'
import type { TrackSource } from 'livekit-server-sdk'
import { imageSize } from '../state/png.ts'
import { callerOf } from './common.ts'

export const MEDIA = '/api/v1/media'
const UPLOAD_LIMIT = 50 * 1024 * 1024
const E = { errorKey: 'error' as const }

const mediaError = (status: number, code: string, message: string) => new ApiError(status, code, message, 'error')

export function mediaType(mime: string): 'image' | 'video' | 'audio' | 'file' {
  if (mime.startsWith('image/')) return 'image'
  if (mime.startsWith('video/')) return 'video'
  if (mime.startsWith('audio/')) return 'audio'
  return 'file'
}

/** The signed part of a download address: media id, variant and expiry. */
function signature(app: App, id: string, thumb: boolean, exp: number): string {
  return createHmac('sha256', app.mediaSecret).update(`${id}\n${thumb ? 1 : 0}\n${exp}`).digest('base64url')
}

function safeEqual(a: string, b: string): boolean {
  const x = Buffer.from(a)
  const y = Buffer.from(b)
  return x.length === y.length && timingSafeEqual(x, y)
}

/** RFC 6266 file name for the Content-Disposition header, with an ASCII fallback. */
function disposition(name: string): string {
  const ascii = name.replace(/[^\x20-\x7e]|["\\]/g, '_')
  return `inline; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(name)}`
}

export function registerMediaRoutes(r: Router, app: App): void {
  r.post(`${MEDIA}/upload`, async (ctx) => {
    const me = callerOf(app, ctx)
    const type = ctx.req.headers['content-type'] ?? ''
    if (!type.toLowerCase().startsWith('multipart/form-data')) {
      throw mediaError(400, 'invalid_request', 'Ожидалась форма multipart/form-data')
    }
    const raw = await ctx.rawBody(UPLOAD_LIMIT).catch((err) => {
      if (err instanceof ApiError && err.status === 413) throw mediaError(413, 'file_too_large', 'Файл больше 50 МБ')
      throw err
    })
    let form: FormData
    try {
      form = await new Request('http://upload.invalid/', { method: 'POST', headers: { 'content-type': type }, body: new Uint8Array(raw) }).formData()
    } catch {
      throw mediaError(400, 'invalid_request', 'Не удалось разобрать форму')
    }
    const file = form.get('file')
    if (!file || typeof file === 'string') throw mediaError(400, 'no_file', 'В форме нет поля «file»')
    const bytes = Buffer.from(await file.arrayBuffer())
    const mime = (file.type || 'application/octet-stream').toLowerCase()
    const size = mediaType(mime) === 'image' ? imageSize(bytes) : null
    const id = `m_${randomBytes(12).toString('hex')}`
    app.state.media.set(id, {
      id,
      owner_id: me.id,
      bytes,
      mime_type: mime,
      file_name: file.name || 'file',
      width: size?.width ?? null,
      height: size?.height ?? null,
      created_at: app.clock.iso(),
    })
    return {
      media_id: id,
      media_type: mediaType(mime),
      mime_type: mime,
      file_size: bytes.length,
      width: size?.width ?? null,
      height: size?.height ?? null,
      duration_seconds: null,
      thumbnail_media_id: null,
    }
  }, E)

  // Media ids are unguessable; whoever holds one (from a message, a profile, a pack) may sign it.
  r.post(`${MEDIA}/sign`, async (ctx) => {
    callerOf(app, ctx)
    const body = await ctx.json()
    const id = str(body, 'media_id')
    if (!app.state.media.has(id)) throw mediaError(404, 'not_found', 'Файл не найден')
    const seconds = int(body, 'expires_in_seconds', { fallback: 3600, min: 60, max: 24 * 3600 })
    const thumb = bool(body, 'thumbnail', false)
    const exp = Math.floor(app.clock.now() / 1000) + seconds
    const q = new URLSearchParams({ exp: String(exp), thumb: thumb ? '1' : '0', sig: signature(app, id, thumb, exp) })
    return { access_url: `${app.baseUrl}${MEDIA}/files/${encodeURIComponent(id)}?${q}`, expires_at: exp }
  }, E)

  r.get(`${MEDIA}/files/:id`, (ctx) => {
    const { id } = ctx.params
    const exp = Number(ctx.query.get('exp'))
    const thumb = ctx.query.get('thumb') === '1'
    const sig = ctx.query.get('sig') ?? ''
    if (!Number.isInteger(exp) || !safeEqual(sig, signature(app, id, thumb, exp))) {
      throw mediaError(403, 'invalid_signature', 'Недействительная ссылка')
    }
    if (exp * 1000 <= app.clock.now()) throw mediaError(403, 'url_expired', 'Срок действия ссылки истёк')
    const media = app.state.media.get(id)
    if (!media) throw mediaError(404, 'not_found', 'Файл не найден')
    const headers: Record<string, string> = {
      'Content-Type': media.mime_type,
      'Content-Disposition': disposition(media.file_name),
      'Cache-Control': 'private, max-age=3600',
      'Accept-Ranges': 'bytes',
      'X-Content-Type-Options': 'nosniff',
      // Uploaded files are served from the service's origin; they must not run as pages there.
      'Content-Security-Policy': "sandbox; default-src 'none'",
    }
    const total = media.bytes.length
    const range = /^bytes=(\d*)-(\d*)$/.exec(ctx.req.headers.range ?? '')
    if (range && (range[1] || range[2])) {
      let start = range[1] ? Number(range[1]) : total - Number(range[2])
      let end = range[1] && range[2] ? Number(range[2]) : total - 1
      start = Math.max(0, start)
      end = Math.min(total - 1, end)
      if (start > end || start >= total) {
        return asReply({ status: 416, raw: Buffer.alloc(0), headers: { ...headers, 'Content-Range': `bytes */${total}` } })
      }
      return asReply({
        status: 206,
        raw: media.bytes.subarray(start, end + 1),
        headers: { ...headers, 'Content-Range': `bytes ${start}-${end}/${total}`, 'Content-Length': String(end - start + 1) },
      })
    }
    return asReply({ status: 200, raw: media.bytes, headers: { ...headers, 'Content-Length': String(total) } })
  }, E)

  // ---- voice tokens (chat service) ----

  r.post('/api/v1/voice/token', async (ctx) => {
    const me = callerOf(app, ctx)
    const body = await ctx.json()
    const room = str(body, 'room', { min: 1, max: 128 })
    const identity = optStr(body, 'identity') ?? me.id
    // Only the caller's own identity or its screen-share twin.
    if (identity !== me.id && identity !== `${me.id}-screen`) throw forbidden('Чужая идентичность')
    const s = app.state
    const channel = s.channels.get(room)
    let allowed = app.hub.calls.isInRoom(me.id, room)
    if (channel?.type === 'voice') {
      allowed = me.guest
        ? me.guest.channel_id === channel.id
        : app.hub.canSeeChannel(me.id, channel.community_id, channel.id, Perm.VoiceConnect)
    }
    if (!allowed) throw forbidden('Нет доступа к комнате')
    const name = optStr(body, 'name', { max: 64 }) || s.displayName(me.id)
    let sources: TrackSource[] | undefined
    if (body.sources !== undefined && body.sources !== null) {
      // An unknown name or an empty list is refused, not dropped: a token with an empty list of
      // sources lets its holder publish every source.
      const names = Array.isArray(body.sources) && body.sources.length > 0 ? body.sources : [null]
      sources = names.map((n) => {
        const source = typeof n === 'string' ? trackSource(n) : undefined
        if (source === undefined) throw badRequest('Неизвестный источник')
        return source
      })
    }
    const token = await signRoomToken({
      apiKey: app.config.livekitApiKey,
      apiSecret: app.config.livekitApiSecret,
      room,
      identity,
      name,
      metadata: JSON.stringify({ device_id: typeof body.device_id === 'string' ? body.device_id : null }),
      sources,
    })
    // The member list follows token requests, not the media room: asking counts as joining.
    if (channel?.type === 'voice' && identity === me.id) {
      app.hub.leaveVoice(me.id, channel.id)
      const present = s.voicePresence.get(channel.id) ?? []
      if (!present.includes(me.id)) {
        s.voicePresence.set(channel.id, [...present, me.id])
        app.hub.emitVoice(channel.id)
      }
    }
    return { token, url: app.config.livekitUrl }
  })
}
