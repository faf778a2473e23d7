// The invite page's state: the invite as the service shows it publicly, whether the visitor is a
// member (and of that community), why a link can no longer be used, and the three ways on: join
// (or open) as a member, enter as a guest, sign in.
import { computed, ref, shallowRef, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import { guestChannelPath } from '@/core/app/guard'
import {
  CommunityApiError,
  enterAsGuest,
  fetchCommunities,
  fetchCommunity,
  fetchGuestInviteInfo,
} from '@/core/services/communityApi'
import { saveGuestSession } from '@/core/session/guestSession'
import {
  clearTokens,
  getAccessToken,
  readGuestSession,
  setAccessToken,
  setProfileCompleted,
  setUserId,
  type GuestSession,
} from '@/core/session/tokens'
import { shortText, wholeCount } from '../invites/inviteModel'
import { useCommunityStore } from '../store/communityStore'
import { guestInvitePath } from './guestLink'

export interface GuestInviteInfo {
  community_id: string
  community_name: string
  channel_id: string
  channel_name: string
  is_public?: boolean
  active: boolean
  expires_at: string
  max_guests: number
  used_guests: number
  session_max_seconds: number
}

interface GuestEntry {
  access_token: string
  guest_user_id: string
  nickname: string
  community_id: string
  channel_id: string
  conversation_id: number | string
  session_expires_at: string
}

const idOf = (v: unknown) =>
  typeof v === 'string' ? shortText(v) : typeof v === 'number' && Number.isSafeInteger(v) ? String(v) : ''
const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

/** The service's answer as the page reads it, every field of its type whatever was sent. */
export function asInviteInfo(answer: unknown): GuestInviteInfo | null {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null
  const r = answer as Record<string, unknown>
  return {
    community_id: idOf(r.community_id),
    community_name: textOf(r.community_name),
    channel_id: idOf(r.channel_id),
    channel_name: textOf(r.channel_name),
    is_public: typeof r.is_public === 'boolean' ? r.is_public : undefined,
    active: r.active === true,
    expires_at: shortText(r.expires_at),
    max_guests: wholeCount(r.max_guests),
    used_guests: wholeCount(r.used_guests),
    session_max_seconds: wholeCount(r.session_max_seconds),
  }
}

export const freePlaces = (info: GuestInviteInfo) => Math.max(0, info.max_guests - info.used_guests)

/** Why the link cannot be used; null while it can. */
export function unusableReason(info: GuestInviteInfo, now: number): string | null {
  if (info.active) return null
  if (!(Date.parse(info.expires_at) > now)) return 'Срок действия ссылки истёк'
  if (freePlaces(info) === 0) return 'По этой ссылке уже вошло максимальное число гостей'
  return 'Ссылка больше не действует'
}

export function communityIsPublic(loaded: { is_public?: boolean } | null, info: GuestInviteInfo): boolean {
  return loaded?.is_public ?? info.is_public ?? true
}

/** The end of the link's time; empty when the service sent no date. */
export function formatInviteUntil(iso: string): string {
  const t = Date.parse(iso)
  return Number.isNaN(t) ? '' : new Date(t).toLocaleString('ru-RU')
}

/** The service's own text (Russian, meant to be shown); anything else goes to the log only. */
function messageOf(e: unknown): string {
  if (e instanceof CommunityApiError && e.message.trim()) return e.message
  console.warn('[guest-invite] request failed:', e)
  return ''
}

export function useGuestInvite(code: Ref<string>) {
  const router = useRouter()
  const store = useCommunityStore()

  const loading = ref(true)
  const error = ref<string | null>(null)
  const info = shallowRef<GuestInviteInfo | null>(null)
  const community = shallowRef<{ is_public?: boolean } | null>(null)
  const isMember = ref(false)
  const joined = ref(false)
  const busy = ref(false)
  const nickname = ref('')

  const isPublic = computed(() => (info.value ? communityIsPublic(community.value, info.value) : true))
  const reason = computed(() => (info.value ? unusableReason(info.value, Date.now()) : null))

  async function load(): Promise<void> {
    loading.value = true
    isMember.value = getAccessToken() !== null && readGuestSession() === null
    try {
      if (!code.value) {
        error.value = 'Неверная ссылка-приглашение'
        return
      }
      try {
        info.value = asInviteInfo(await fetchGuestInviteInfo(code.value))
      } catch (e) {
        error.value = messageOf(e)
      }
      if (!info.value) {
        error.value ||= 'Приглашение не найдено или недействительно'
        return
      }
      if (!isMember.value) return
      const id = String(info.value.community_id)
      community.value = (await fetchCommunity(id).catch(() => null)) as { is_public?: boolean } | null
      joined.value = await fetchCommunities()
        .then((list) => list.some((c) => String(c.id) === id))
        .catch(() => false)
    } finally {
      loading.value = false
    }
  }

  const channelRoute = (i: GuestInviteInfo) => ({
    name: 'channel',
    params: { communityId: String(i.community_id), channelId: String(i.channel_id) },
  })

  /** A member: joins when not yet a member, then opens the channel. */
  async function openAsMember(): Promise<void> {
    const i = info.value
    if (!i || busy.value) return
    busy.value = true
    error.value = null
    try {
      if (!joined.value) await store.join(String(i.community_id))
      await router.replace(channelRoute(i))
    } catch (e) {
      error.value = messageOf(e) || 'Не удалось вступить в сообщество'
    } finally {
      busy.value = false
    }
  }

  async function openWithoutJoining(): Promise<void> {
    if (info.value) await router.replace(channelRoute(info.value))
  }

  async function enterGuest(): Promise<void> {
    if (!info.value || busy.value) return
    const nick = nickname.value.trim()
    if (!nick) {
      error.value = 'Введите ник'
      return
    }
    busy.value = true
    error.value = null
    try {
      const answer = (await enterAsGuest(code.value, nick)) as unknown as GuestEntry
      // Whatever session this page had (an earlier guest's) gives way to the new one.
      clearTokens()
      setAccessToken(answer.access_token)
      setUserId(answer.guest_user_id)
      setProfileCompleted(true)
      const session: GuestSession = {
        guest_user_id: answer.guest_user_id,
        nickname: answer.nickname,
        community_id: String(answer.community_id),
        channel_id: String(answer.channel_id),
        conversation_id: answer.conversation_id,
        session_expires_at: answer.session_expires_at,
        invite_code: code.value,
      }
      saveGuestSession(session)
      await router.replace(guestChannelPath(session))
    } catch (e) {
      error.value = messageOf(e) || 'Не удалось войти по приглашению'
    } finally {
      busy.value = false
    }
  }

  async function signIn(): Promise<void> {
    await router.push({ name: 'login', query: { redirect: guestInvitePath(code.value) } })
  }

  return {
    loading,
    error,
    info,
    isMember,
    joined,
    busy,
    nickname,
    isPublic,
    reason,
    load,
    openAsMember,
    openWithoutJoining,
    enterGuest,
    signIn,
  }
}
