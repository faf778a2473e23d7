import type { IncomingMessage, ServerResponse } from 'node:http'

// The application's origins: the desktop program's own scheme, and any port of the two loopback
// names for development servers and test browsers.
export function isAllowedOrigin(origin: string | undefined): boolean {
  if (!origin) return false
  if (origin === 'app://localhost') return true
  return /^http:\/\/(localhost|127\.0\.0\.1)(:\d{1,5})?$/.test(origin)
}

/**
 * Where the application's pages may come from: its own origins and the ones the service was told
 * of (a browser build served on another address). The control API takes only the former.
 */
export function isAppOrigin(origin: string | undefined, extra: readonly string[]): boolean {
  return isAllowedOrigin(origin) || (origin !== undefined && extra.includes(origin))
}

const ALLOWED_HEADERS = 'Authorization, Content-Type, Accept, Cache-Control, X-Requested-With'
const ALLOWED_METHODS = 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS'

/** Sets the CORS headers of an answer; true when the origin is one of ours. */
export function applyCors(req: IncomingMessage, res: ServerResponse, extra: readonly string[]): boolean {
  const origin = req.headers.origin
  res.setHeader('Vary', 'Origin')
  if (!isAppOrigin(origin, extra)) return false
  res.setHeader('Access-Control-Allow-Origin', origin!)
  return true
}

/** Answers a preflight; a foreign origin gets 403 without any CORS header. */
export function answerPreflight(req: IncomingMessage, res: ServerResponse, extra: readonly string[]): void {
  if (!applyCors(req, res, extra)) {
    res.writeHead(403).end()
    return
  }
  res.setHeader('Access-Control-Allow-Methods', ALLOWED_METHODS)
  res.setHeader('Access-Control-Allow-Headers', ALLOWED_HEADERS)
  res.setHeader('Access-Control-Max-Age', '600')
  if (req.headers['access-control-request-private-network'] === 'true') {
    res.setHeader('Access-Control-Allow-Private-Network', 'true')
  }
  res.writeHead(204).end()
}
