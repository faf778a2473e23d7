// What the call views derive from the call store. The store's state is module-wide, so these
// derived values are too; the views keep only their own view state (menus, dialogs, timers).
import { computed } from 'vue'
import type { Track } from 'livekit-client'
import { isolated } from '@/core/bidi'
import {
  callConnected,
  callDuration,
  callError,
  callPeerName,
  callScreenShareEnabled,
  currentCall,
  localCameraTrack,
  localScreenSharePublication,
  nativeCallScreenShareActive,
  participantProfiles,
  participantsConnected,
  remoteScreenShareOwnerId,
  remoteScreenShareVideoTrack,
  remoteVideoTracks,
} from '@/core/calls'
import { getUserId } from '@/core/session/tokens'

export const RECONNECTING_TEXT = 'Переподключение…'
export const MIC_FAILED_TEXT = 'Микрофон не в эфире, переподключаемся…'
/** The participant menu's size, which keeps it inside the window. */
export const MENU_WIDTH = 208
export const MENU_HEIGHT = 48

/** 65 s → "01:05"; minutes grow past 99 as needed. */
export function formatCallDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`
}

/** The first character upper-cased; "?" for an empty name. */
export function initialOf(name: string | null | undefined): string {
  const first = Array.from((name ?? '').trim())[0]
  return first ? first.toUpperCase() : '?'
}

export type QualityTone = 'bad' | 'good' | 'pending'

export function callQuality(
  error: string | null,
  connected: boolean,
): { label: string | null; tone: QualityTone } {
  if (error === RECONNECTING_TEXT) return { label: 'Плохое', tone: 'bad' }
  if (connected) return { label: 'Отличное', tone: 'good' }
  return { label: null, tone: 'pending' }
}

/** The menu opens at the mouse, its left edge and top limited so that it stays in the window. */
export function clampMenuPosition(
  x: number,
  y: number,
  viewport: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, viewport.width - MENU_WIDTH)),
    y: Math.max(0, Math.min(y, viewport.height - MENU_HEIGHT)),
  }
}

export interface ParticipantMenuState {
  userId: string
  name: string
  /** Window pixels, already limited by `clampMenuPosition`. */
  x: number
  y: number
}

export interface CallTile {
  userId: string
  local: boolean
  name: string
  avatarUrl: string | null
  video: Track | null
  connected: boolean
}

export const profileName = (userId: string) => participantProfiles.value.get(userId)?.name || userId

const me = () => getUserId() ?? ''

/** The current call's participants without the signed-in user. */
export const others = computed(() => (currentCall.value?.participants ?? []).filter((id) => id !== me()))
export const isGroupLayout = computed(() => others.value.length > 1)
export const isVideoCall = computed(() => currentCall.value?.type === 'video')
export const connectedVideoCall = computed(() => isVideoCall.value && callConnected.value)
export const remoteShare = computed(() => remoteScreenShareVideoTrack.value)
export const remoteCamera = computed<Track | null>(
  () => remoteVideoTracks.value.values().next().value ?? null,
)
export const headerName = computed(() => callPeerName.value || currentCall.value?.callerId || '')
export const sharerName = computed(() => {
  const owner = remoteScreenShareOwnerId.value
  if (!remoteShare.value || !owner) return headerName.value
  return profileName(owner)
})
export const ownShareActive = computed(
  () => callScreenShareEnabled.value || nativeCallScreenShareActive.value,
)
export const ownSharePreview = computed<Track | null>(() => {
  const track = localScreenSharePublication.value?.track
  return track && (track.kind as string) === 'video' ? track : null
})
export const durationText = computed(() => formatCallDuration(callDuration.value))
export const quality = computed(() => callQuality(callError.value, callConnected.value))

/** The media area: a remote share, a group, or a connected video call. */
export const hasMediaArea = computed(
  () => !!remoteShare.value || isGroupLayout.value || connectedVideoCall.value,
)
/** The status badge: group calls, and connected one-to-one video calls without a remote share. */
export const hasStatusBadge = computed(
  () => isGroupLayout.value || (connectedVideoCall.value && !remoteShare.value),
)

export const tiles = computed<CallTile[]>(() => {
  const list: CallTile[] = []
  const camera = localCameraTrack.value
  if (camera)
    list.push({ userId: me(), local: true, name: 'Вы', avatarUrl: null, video: camera, connected: true })
  for (const id of others.value) {
    const profile = participantProfiles.value.get(id)
    list.push({
      userId: id,
      local: false,
      name: profile?.name || id,
      avatarUrl: profile?.avatarUrl ?? null,
      video: remoteVideoTracks.value.get(id) ?? null,
      connected: participantsConnected.value.has(id),
    })
  }
  return list
})

const ruCollator = new Intl.Collator('ru')

/**
 * Friends who can be added: not in the call and not the user, filtered by name (case-insensitive
 * substring), online ones first, each group in Russian order of the name.
 */
export function addableFriends<T extends { id: string }>(
  friends: readonly T[],
  excluded: ReadonlySet<string>,
  query: string,
  nameOf: (friend: T) => string,
  isOnline: (id: string) => boolean,
): T[] {
  const needle = query.trim().toLocaleLowerCase('ru')
  return friends
    .filter((f) => !excluded.has(f.id))
    .filter((f) => !needle || nameOf(f).toLocaleLowerCase('ru').includes(needle))
    .map((f) => ({ f, name: nameOf(f), online: isOnline(f.id) }))
    .sort((a, b) => (a.online === b.online ? ruCollator.compare(a.name, b.name) : a.online ? -1 : 1))
    .map((e) => e.f)
}

/** The subtitle of an invitation into a group call. */
export function groupInviteText(inviter: string | null | undefined): string {
  const name = (inviter ?? '').trim()
  return name
    ? `${isolated(name)} хочет добавить вас в групповой звонок`
    : 'Хотят добавить вас в групповой звонок'
}
