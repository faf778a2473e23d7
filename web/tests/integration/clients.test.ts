import { beforeEach, describe, expect, it, vi } from 'vitest'
import { chatServiceBaseUrl } from '@/core/config'
import { ChatApiError, chatRequest } from '@/core/services/chatClient'
import {
  fetchChatUserProfiles,
  fetchConversationAdminPermissions,
  fetchConversations,
  fetchParticipants,
} from '@/core/services/conversations'
import {
  CommunityApiError,
  fetchChannels,
  fetchCommunities,
  fetchCommunity,
  fetchGuestInviteInfo,
  fetchVoiceToken,
  getDeviceId,
  __resetDeviceIdForTests,
} from '@/core/services/communityApi'
import { fetchCurrentUser, loginWithPassword } from '@/core/auth/authApi'
import { handleAuthFailure } from '@/core/auth/clearAuthState'
import { router } from '@/core/router'
import { installSessionOwner } from '@/core/session/sessionReset'
import { control, requestCount, SERVICE, signIn } from './service'

// As the entry module does: sign-out owns the end of a session.
installSessionOwner({ onAuthFailure: handleAuthFailure, router })

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
})

describe('settings point at the development service', () => {
  it('uses the started service', () => {
    expect(SERVICE).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/)
    expect(chatServiceBaseUrl).toBe(`${SERVICE}/api`)
  })
})

describe('chat client', () => {
  it('answers lists and records in their shapes', async () => {
    await signIn('alice')
    const list = await fetchConversations()
    expect(list.map((c) => c.id)).toEqual(expect.arrayContaining([1, 2, 3]))
    const participants = await fetchParticipants(2)
    expect(participants.map((p) => p.user_id)).toEqual(expect.arrayContaining(['user-alice', 'user-bob']))
    expect(typeof (await fetchConversationAdminPermissions(2))).toBe('number')
    expect(await fetchChatUserProfiles([])).toEqual([])
  })

  it('an error carries status, code and message', async () => {
    await signIn('alice')
    const err = await chatRequest('/v1/chat/conversations/999999/participants').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ChatApiError)
    const e = err as ChatApiError
    expect(e.status).toBeGreaterThanOrEqual(400)
    expect(e.code).not.toBe('')
    expect(e.message).not.toBe('')
  })

  it('401 → one refresh → the request repeated', async () => {
    await signIn('bob')
    await control('tokens/expire', { login: 'bob' })
    const before = localStorage.getItem('auth_token')
    const list = await fetchConversations()
    expect(list.length).toBeGreaterThan(0)
    expect(localStorage.getItem('auth_token')).not.toBe(before)
    expect(await requestCount('POST', '/v1/auth/refresh')).toBe(1)
  })

  it('a refused refresh signs out and throws the 401', async () => {
    await signIn('bob')
    await control('tokens/expire', { login: 'bob', refresh: true })
    const err = await fetchConversations().catch((e: unknown) => e)
    expect(err).toMatchObject({ name: 'ChatApiError', status: 401 })
    expect(localStorage.getItem('auth_token')).toBeNull()
  })
})

describe('auth client', () => {
  it('signs in and reads the user; a wrong password is "unauthorized"', async () => {
    const res = await loginWithPassword('alice', 'alice123')
    expect(res.user.id).toBe('user-alice')
    localStorage.setItem('auth_token', res.access_token)
    expect((await fetchCurrentUser()).nickname).toBe('alice')
    const err = await loginWithPassword('alice', 'nope-nope').catch((e: unknown) => e)
    expect(err).toMatchObject({ name: 'AuthApiError', status: 401, code: 'unauthorized' })
  })
})

describe('community client', () => {
  it('reads communities and channels; an unknown community is a CommunityApiError', async () => {
    await signIn('alice')
    const communities = await fetchCommunities()
    expect(communities.map((c) => c.name)).toContain('KAVRO Community')
    const { channels, categories } = await fetchChannels(String(communities[0].id))
    expect(channels.length).toBeGreaterThan(0)
    expect(Array.isArray(categories)).toBe(true)
    const err = await fetchCommunity('no-such-community').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(CommunityApiError)
    expect((err as CommunityApiError).status).toBe(404)
  })

  it('401 → one refresh → the request repeated', async () => {
    await signIn('carol')
    await control('tokens/expire', { login: 'carol' })
    expect((await fetchCommunities()).length).toBeGreaterThan(0)
    expect(await requestCount('POST', '/v1/auth/refresh')).toBe(1)
  })

  it('a visitor reads a guest invite without a token, and sends no Authorization header', async () => {
    const sent: Headers[] = []
    const realFetch = globalThis.fetch
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      sent.push(new Headers(init?.headers))
      return realFetch(input, init)
    })
    const info = await fetchGuestInviteInfo('welcome1')
    expect(info).toMatchObject({ channel_id: '1', active: true })
    expect(sent).toHaveLength(1)
    expect(sent[0].has('Authorization')).toBe(false)
  })

  it('voice tokens carry one device id per page load, as the service received it', async () => {
    await signIn('alice')
    // The service signs the device id it received into the token's metadata.
    const receivedDeviceId = (token: string) => {
      const payload = JSON.parse(atob(token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')))
      return JSON.parse(payload.metadata).device_id as string
    }
    const first = await fetchVoiceToken('3')
    expect(first.url).toBeTruthy()
    const id = receivedDeviceId(first.token)
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(id).toBe(getDeviceId())
    expect(receivedDeviceId((await fetchVoiceToken('3')).token)).toBe(id)
    __resetDeviceIdForTests()
    const next = receivedDeviceId((await fetchVoiceToken('3')).token)
    expect(next).not.toBe(id)
    expect(next).toBe(getDeviceId())
  })
})
