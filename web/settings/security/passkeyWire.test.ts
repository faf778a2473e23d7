import { describe, expect, it } from 'vitest'
import { Base64UrlError, decodeBase64Url, encodeBase64Url } from './base64url'
import { toCreationOptions, toRequestOptions } from './webauthnWire'

const bytes = (text: string) => new TextEncoder().encode(text)

describe('base64url', () => {
  // RFC 4648 section 10, without padding, and the two characters that differ from base64.
  it.each([
    ['', ''],
    ['f', 'Zg'],
    ['fo', 'Zm8'],
    ['foo', 'Zm9v'],
    ['foob', 'Zm9vYg'],
    ['fooba', 'Zm9vYmE'],
    ['foobar', 'Zm9vYmFy'],
  ])('%j ⇄ %j', (text, encoded) => {
    expect(encodeBase64Url(bytes(text))).toBe(encoded)
    expect(new TextDecoder().decode(decodeBase64Url(encoded))).toBe(text)
  })

  it('writes 62 and 63 as "-" and "_" and reads both alphabets and padding alike', () => {
    const data = new Uint8Array([0xfb, 0xff, 0xbf])
    expect(encodeBase64Url(data)).toBe('-_-_')
    for (const text of ['-_-_', '+/+/', '-/+_', '-_-_=='])
      expect([...decodeBase64Url(text)]).toEqual([...data])
    expect([...decodeBase64Url('-_8')]).toEqual([0xfb, 0xff])
    expect(encodeBase64Url(new Uint8Array(256).map((_, i) => i).buffer)).toMatch(/^[A-Za-z0-9_-]+$/)
  })

  it.each(['Zm9v!', 'Zm 9v', 'Zm9v.', 'Zé', 'Z'])('refuses %j rather than reading other bytes', (text) => {
    expect(() => decodeBase64Url(text)).toThrow(Base64UrlError)
  })
})

describe('WebAuthn wire forms', () => {
  it('turns the binary members of the creation options into buffers, inside publicKey or not', () => {
    const options = {
      challenge: 'Zm9vYmFy',
      rp: { name: 'KAVRO' },
      user: { id: 'dXNlci1hbGljZQ', name: 'alice' },
      excludeCredentials: [{ type: 'public-key', id: 'pK3-vQ_9xLm2-Ab_Zw' }],
      timeout: 60000,
    }
    for (const wrapped of [options, { publicKey: options }]) {
      const out = toCreationOptions(wrapped)
      expect(new TextDecoder().decode(out.challenge as ArrayBuffer)).toBe('foobar')
      expect(new TextDecoder().decode(out.user.id as ArrayBuffer)).toBe('user-alice')
      expect(encodeBase64Url(out.excludeCredentials![0].id as ArrayBuffer)).toBe('pK3-vQ_9xLm2-Ab_Zw')
      expect([out.rp, out.timeout]).toEqual([{ name: 'KAVRO' }, 60000])
    }
  })

  it('names what the challenge was instead of a string', () => {
    expect(() => toCreationOptions({ challenge: 5, user: { id: 'AA' } })).toThrow(
      'Expected challenge to be a string, got number',
    )
    expect(() => toRequestOptions({ challenge: null })).toThrow('Expected challenge to be a string, got null')
    const request = toRequestOptions({
      challenge: 'AA',
      allowCredentials: [{ type: 'public-key', id: '-_8' }],
    })
    expect([...new Uint8Array(request.allowCredentials![0].id as ArrayBuffer)]).toEqual([0xfb, 0xff])
  })
})
