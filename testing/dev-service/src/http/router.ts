import type { IncomingMessage, ServerResponse } from 'node:http'
import type { Principal } from '../auth/tokens.ts'

export interface Reply {
  status: number
  body?: unknown
  headers?: Record<string, string>
  /** Raw bytes sent as they are (media downloads); `body` is ignored then. */
  raw?: Buffer
}

export interface Ctx {
  req: IncomingMessage
  res: ServerResponse
  method: string
  path: string
  query: URLSearchParams
  params: Record<string, string>
  /** The parsed JSON body: {} when empty; 400 for malformed JSON or a non-object. */
  json(): Promise<Record<string, unknown>>
  /** The raw body (multipart uploads), bounded by `limit` bytes. */
  rawBody(limit: number): Promise<Buffer>
  /** The caller behind the bearer token; 401 without a valid one. */
  auth(): Principal
  /** The bearer token's caller when there is one (public endpoints that read it optionally). */
  optionalAuth(): Principal | null
}

export type Handler = (ctx: Ctx) => unknown | Promise<unknown>

export interface RouteOptions {
  /** Field name of the error code in error bodies of this route. */
  errorKey?: 'code' | 'error'
}

interface Route {
  method: string
  pattern: string
  segments: string[]
  staticCount: number
  handler: Handler
  options: RouteOptions
}

export interface Match {
  route: Route
  params: Record<string, string>
}

export function reply(status: number, body?: unknown, headers?: Record<string, string>): Reply {
  return asReply({ status, body, headers })
}

export function isReply(value: unknown): value is Reply {
  return typeof value === 'object' && value !== null && (value as { __reply?: true }).__reply === true
}

/** Marks a Reply so that a handler may return it instead of a plain JSON body. */
export function asReply(r: Reply): Reply {
  Object.defineProperty(r, '__reply', { value: true })
  return r
}

/**
 * Method + path pattern table. A pattern segment ":name" captures one path segment (URL-decoded).
 * When several patterns match, the one with more literal segments wins, so
 * "/conversations/pins/order" beats "/conversations/:id/pin".
 */
export class Router {
  private routes: Route[] = []

  add(method: string, pattern: string, handler: Handler, options: RouteOptions = {}): void {
    const segments = split(pattern)
    this.routes.push({
      method,
      pattern,
      segments,
      staticCount: segments.filter((s) => !s.startsWith(':')).length,
      handler,
      options,
    })
  }

  get(p: string, h: Handler, o?: RouteOptions) { this.add('GET', p, h, o) }
  post(p: string, h: Handler, o?: RouteOptions) { this.add('POST', p, h, o) }
  put(p: string, h: Handler, o?: RouteOptions) { this.add('PUT', p, h, o) }
  patch(p: string, h: Handler, o?: RouteOptions) { this.add('PATCH', p, h, o) }
  delete(p: string, h: Handler, o?: RouteOptions) { this.add('DELETE', p, h, o) }

  /** The best route for the path; `methodMismatch` when the path exists under other methods only. */
  match(method: string, path: string): Match | { methodMismatch: boolean } {
    const parts = split(path)
    let best: Match | null = null
    let pathKnown = false
    for (const route of this.routes) {
      const params = matchSegments(route.segments, parts)
      if (!params) continue
      pathKnown = true
      const methodOk = route.method === method || (method === 'HEAD' && route.method === 'GET')
      if (!methodOk) continue
      if (!best || route.staticCount > best.route.staticCount) best = { route, params }
    }
    return best ?? { methodMismatch: pathKnown }
  }
}

function split(path: string): string[] {
  return path.split('/').filter((s) => s.length > 0)
}

function matchSegments(pattern: string[], parts: string[]): Record<string, string> | null {
  if (pattern.length !== parts.length) return null
  const params: Record<string, string> = {}
  for (let i = 0; i < pattern.length; i++) {
    const p = pattern[i]
    if (p.startsWith(':')) {
      try {
        params[p.slice(1)] = decodeURIComponent(parts[i])
      } catch {
        return null
      }
    } else if (p !== parts[i]) {
      return null
    }
  }
  return params
}
