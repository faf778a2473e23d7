import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { Socket } from 'node:net'
import type { App, ProbeMode } from '../app.ts'
import { answerPreflight, applyCors, isAllowedOrigin } from './cors.ts'
import { ApiError, badRequest, unauthorized } from './errors.ts'
import { isReply, type Ctx, type Reply, type Router } from './router.ts'

const JSON_LIMIT = 1024 * 1024
const CONTROL_PREFIX = '/__control/'

export interface HttpServer {
  server: Server
  /** Ends hanging requests and open connections so that close() does not wait for them. */
  destroyAll(): void
}

export function createHttpServer(app: App, router: Router): HttpServer {
  const sockets = new Set<Socket>()
  const hanging = new Set<ServerResponse>()

  const server = createServer((req, res) => {
    handle(app, router, req, res, hanging).catch((err) => {
      console.error('[dev-service] unexpected failure:', err)
      if (!res.headersSent) send(res, 500, { code: 'internal_error', message: 'Внутренняя ошибка' })
      else res.destroy()
    })
  })
  server.keepAliveTimeout = 5000
  server.on('connection', (s) => {
    sockets.add(s)
    s.on('close', () => sockets.delete(s))
  })
  return {
    server,
    destroyAll() {
      for (const r of hanging) r.destroy()
      hanging.clear()
      for (const s of sockets) s.destroy()
    },
  }
}

async function handle(app: App, router: Router, req: IncomingMessage, res: ServerResponse, hanging: Set<ServerResponse>) {
  const started = Date.now()
  const method = (req.method ?? 'GET').toUpperCase()
  const url = new URL(req.url ?? '/', 'http://dev-service.invalid')
  const path = url.pathname

  if (method === 'OPTIONS') {
    answerPreflight(req, res, app.config.allowedOrigins)
    return
  }
  applyCors(req, res, app.config.allowedOrigins)

  let label = path
  res.on('finish', () => {
    if (app.config.log) console.log(`${method} ${label} ${res.statusCode} ${Date.now() - started}ms`)
  })

  // Health and the two connectivity probe sites answer as the runtime switches say.
  const probe: ProbeMode | null =
    path === '/health' ? app.runtime.health : path === '/__probe/a' ? app.runtime.probeA : path === '/__probe/b' ? app.runtime.probeB : null
  if (probe !== null) {
    if (!path.startsWith('/__')) app.count(`${method} ${path}`)
    if (probe === 'down') return void req.socket.destroy()
    if (probe === 'hang') return void hanging.add(res)
    if (probe === 'degraded') return send(res, 503, { status: 'degraded' }, method === 'HEAD')
    return send(res, 200, { status: 'ok' }, method === 'HEAD')
  }

  const isControl = path.startsWith(CONTROL_PREFIX)
  // The control API has no authentication: no page of a foreign origin may drive it.
  if (isControl && req.headers.origin !== undefined && !isAllowedOrigin(req.headers.origin)) {
    return send(res, 403, { code: 'forbidden', message: 'Чужой источник' })
  }
  let jsonCache: Promise<Record<string, unknown>> | null = null
  const readJson = () => (jsonCache ??= readBody(req, JSON_LIMIT).then(parseJsonObject))
  if (!isControl) {
    app.count(`${method} ${path}`)
    // A fault aimed at one medium reads the body first; the route gets the same parsed body.
    let mediaId: string | undefined
    if (app.faults.wantsMediaId(method, path)) {
      const body = await readJson().catch(() => null)
      mediaId = typeof body?.media_id === 'string' ? body.media_id : undefined
    }
    const fault = app.faults.take(method, path, mediaId)
    if (fault) {
      if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs))
      if (fault.hang) return void hanging.add(res)
      if (fault.drop) return void req.socket.destroy()
      if (!fault.passThrough) {
        if (fault.text !== undefined) {
          res.writeHead(fault.status ?? 500, { 'Content-Type': 'text/html; charset=utf-8' }).end(fault.text)
          return
        }
        return send(res, fault.status ?? 500, fault.body ?? null)
      }
    }
  }

  const match = router.match(method, path)
  if (!('route' in match)) {
    const status = match.methodMismatch ? 405 : 404
    return send(res, status, { code: status === 405 ? 'method_not_allowed' : 'not_found', message: 'Нет такого адреса' })
  }
  label = match.route.pattern
  const errorKey = match.route.options.errorKey ?? 'code'

  const ctx: Ctx = {
    req,
    res,
    method,
    path,
    query: url.searchParams,
    params: match.params,
    json: readJson,
    rawBody: (limit) => readBody(req, limit),
    auth() {
      const check = app.tokens.check(req.headers.authorization)
      if (check.ok) return check.principal
      if (check.reason === 'expired') throw unauthorized('Срок действия токена истёк', 'token_expired')
      if (check.reason === 'invalid') throw unauthorized('Недействительный токен', 'invalid_token')
      throw unauthorized()
    },
    optionalAuth() {
      const check = app.tokens.check(req.headers.authorization)
      return check.ok ? check.principal : null
    },
  }

  let result: unknown
  try {
    result = await match.route.handler(ctx)
  } catch (err) {
    if (err instanceof ApiError) {
      const key = err.key ?? errorKey
      return send(res, err.status, { [key]: err.code, message: err.message }, method === 'HEAD')
    }
    throw err
  }
  if (res.writableEnded || res.headersSent) return
  if (result === undefined || result === null) return send(res, 204)
  const r: Reply = isReply(result) ? result : { status: 200, body: result }
  if (r.raw) {
    res.writeHead(r.status, r.headers)
    res.end(method === 'HEAD' ? undefined : r.raw)
    return
  }
  send(res, r.status, r.body, method === 'HEAD', r.headers)
}

function send(res: ServerResponse, status: number, body?: unknown, headOnly = false, headers: Record<string, string> = {}) {
  if (status === 204 || body === undefined) {
    res.writeHead(status, headers).end()
    return
  }
  const text = JSON.stringify(body)
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    ...headers,
  })
  res.end(headOnly ? undefined : text)
}

function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0)
    if (declared > limit) {
      req.resume()
      reject(new ApiError(413, 'payload_too_large', 'Слишком большой запрос'))
      return
    }
    const chunks: Buffer[] = []
    let size = 0
    let failed = false
    req.on('data', (c: Buffer) => {
      if (failed) return
      size += c.length
      if (size > limit) {
        failed = true
        reject(new ApiError(413, 'payload_too_large', 'Слишком большой запрос'))
        return
      }
      chunks.push(c)
    })
    req.on('end', () => failed || resolve(Buffer.concat(chunks)))
    req.on('error', reject)
  })
}

function parseJsonObject(buf: Buffer): Record<string, unknown> {
  const text = buf.toString('utf8').trim()
  if (!text) return {}
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    throw badRequest('Тело запроса не является JSON', 'invalid_json')
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw badRequest('Ожидался JSON-объект', 'invalid_json')
  }
  return value as Record<string, unknown>
}
