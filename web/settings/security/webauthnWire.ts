// The JSON forms of the passkey exchange: the service's options become the browser's
// (binary members as byte buffers), and the browser's credentials become JSON again.
import { decodeBase64Url, encodeBase64Url } from './base64url'

type Json = Record<string, unknown>

function bytesOf(value: unknown, what: string): ArrayBuffer {
  if (typeof value !== 'string') throw new Error(`Expected ${what} to be a string, got ${typeName(value)}`)
  return decodeBase64Url(value).buffer
}

function typeName(value: unknown): string {
  if (value === null) return 'null'
  if (Array.isArray(value)) return 'array'
  return typeof value
}

// The service may send the options themselves or wrapped in `publicKey`.
function unwrap(options: unknown): Json {
  const o = (options ?? {}) as Json
  return (o.publicKey && typeof o.publicKey === 'object' ? o.publicKey : o) as Json
}

function credentialList(list: unknown): Json[] | undefined {
  if (!Array.isArray(list)) return undefined
  return list.map((item: Json) => ({ ...item, id: bytesOf(item.id, 'credential id') }))
}

export function toCreationOptions(options: unknown): PublicKeyCredentialCreationOptions {
  const o = unwrap(options)
  const user = (o.user ?? {}) as Json
  const out: Json = {
    ...o,
    challenge: bytesOf(o.challenge, 'challenge'),
    user: { ...user, id: bytesOf(user.id, 'user id') },
  }
  const exclude = credentialList(o.excludeCredentials)
  if (exclude) out.excludeCredentials = exclude
  return out as unknown as PublicKeyCredentialCreationOptions
}

export function toRequestOptions(options: unknown): PublicKeyCredentialRequestOptions {
  const o = unwrap(options)
  const out: Json = { ...o, challenge: bytesOf(o.challenge, 'challenge') }
  const allow = credentialList(o.allowCredentials)
  if (allow) out.allowCredentials = allow
  return out as unknown as PublicKeyCredentialRequestOptions
}

export interface RegistrationJson {
  id: string
  rawId: string
  type: string
  response: { attestationObject: string; clientDataJSON: string; transports: string[] }
}

export interface AssertionJson {
  id: string
  rawId: string
  type: string
  response: {
    authenticatorData: string
    clientDataJSON: string
    signature: string
    userHandle: string | null
  }
}

export function registrationToJson(credential: PublicKeyCredential): RegistrationJson {
  const response = credential.response as AuthenticatorAttestationResponse
  const transports = typeof response.getTransports === 'function' ? response.getTransports() : []
  return {
    id: credential.id,
    rawId: encodeBase64Url(credential.rawId),
    type: credential.type,
    response: {
      attestationObject: encodeBase64Url(response.attestationObject),
      clientDataJSON: encodeBase64Url(response.clientDataJSON),
      transports,
    },
  }
}

export function assertionToJson(credential: PublicKeyCredential): AssertionJson {
  const response = credential.response as AuthenticatorAssertionResponse
  return {
    id: credential.id,
    rawId: encodeBase64Url(credential.rawId),
    type: credential.type,
    response: {
      authenticatorData: encodeBase64Url(response.authenticatorData),
      clientDataJSON: encodeBase64Url(response.clientDataJSON),
      signature: encodeBase64Url(response.signature),
      userHandle: response.userHandle ? encodeBase64Url(response.userHandle) : null,
    },
  }
}
