// The passkey routes of the authentication service (guarded requests: bearer token, one refresh
// and retry on 401).
import { authRequest, type AuthResponse } from '@/core/auth/authApi'
import type { AssertionJson, RegistrationJson } from './webauthnWire'

export interface PasskeyCredential {
  id: string
  name: string
  /** "platform": built into this device; anything else is a roaming authenticator. */
  device_type: string
}

const post = <T>(path: string, body?: unknown) =>
  authRequest<T>(path, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) })

export const beginPasskeyRegistration = () => post<{ options: unknown }>('/v1/auth/passkey/register/begin')

export const completePasskeyRegistration = (name: string, response: RegistrationJson) =>
  post<unknown>('/v1/auth/passkey/register/complete', { credential_name: name, response })

export const beginPasskeyLogin = () =>
  post<{ session_id: string; options: unknown }>('/v1/auth/passkey/login/begin')

export const completePasskeyLogin = (sessionId: string, response: AssertionJson) =>
  post<AuthResponse>('/v1/auth/passkey/login/complete', { session_id: sessionId, response })

export async function fetchPasskeyCredentials(): Promise<PasskeyCredential[]> {
  const answer = await authRequest<{ data?: unknown }>('/v1/auth/passkey/credentials')
  return Array.isArray(answer?.data) ? (answer.data as PasskeyCredential[]) : []
}

export const deletePasskeyCredential = (id: string) =>
  authRequest<unknown>(`/v1/auth/passkey/credentials/${encodeURIComponent(id)}`, { method: 'DELETE' })
