// Base64url without padding (RFC 4648 section 5), the form every binary field of the passkey
// exchange travels in. Decoding also takes the standard alphabet ("+" and "/") and trailing "=",
// and refuses any other character: a corrupted id must fail, not become other bytes.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'

const VALUES = new Map<string, number>([...ALPHABET].map((c, i) => [c, i]))
VALUES.set('+', 62)
VALUES.set('/', 63)

export class Base64UrlError extends Error {
  override name = 'Base64UrlError'
}

export function encodeBase64Url(data: ArrayBuffer | ArrayBufferView): string {
  const bytes =
    data instanceof ArrayBuffer
      ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
  let out = ''
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0)
    const chars = Math.min(4, Math.ceil(((bytes.length - i) * 8) / 6))
    for (let k = 0; k < chars; k++) out += ALPHABET[(n >> (18 - 6 * k)) & 63]
  }
  return out
}

export function decodeBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const body = text.replace(/=+$/, '')
  if (body.length % 4 === 1) throw new Base64UrlError('base64url text of impossible length')
  const out = new Uint8Array(Math.floor((body.length * 6) / 8))
  let bits = 0
  let value = 0
  let at = 0
  for (const c of body) {
    const v = VALUES.get(c)
    if (v === undefined) throw new Base64UrlError(`not a base64url character: ${JSON.stringify(c)}`)
    value = (value << 6) | v
    bits += 6
    if (bits >= 8) {
      bits -= 8
      out[at++] = (value >> bits) & 0xff
    }
  }
  return out
}
