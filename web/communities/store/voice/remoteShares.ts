// The other members' screen shares in the joined voice room, kept per owner: two members sharing
// at once never get their picture and sound mixed, and one stopping leaves the other's share. A
// share costs nothing until the user asks for it: its publications are unsubscribed as soon as
// they are seen, and a track that arrives unasked is sent back. One share at a time is offered
// (the single-share members the views read); the user may pick another owner to watch.
import { computed, markRaw, ref, shallowRef } from 'vue'
import type { Track } from 'livekit-client'
import { isScreenShareIdentity, screenShareOwnerOf } from '@/core/calls'
import type { VoicePublication, VoiceTrackEvent } from './voiceRoomPort'

export interface VoiceRemoteScreenShare {
  /** The sharing member's user id. */
  ownerId: string
  videoPub: VoicePublication | null
  audioPub: VoicePublication | null
  /** The user asked to receive this share. */
  subscribed: boolean
  video: Track | null
  audio: Track | null
}

const SHARE_SOURCES: readonly string[] = ['screen_share', 'screen_share_audio']

/** Every track of a screen participant is its share, whatever source the publisher gave it. */
export function isSharePublication(source: string | undefined, identity: string): boolean {
  return SHARE_SOURCES.includes(source ?? '') || isScreenShareIdentity(identity)
}

export function useRemoteShares() {
  /** Owner → share, in the order the shares started. */
  const voiceRemoteScreenShares = shallowRef<ReadonlyMap<string, Readonly<VoiceRemoteScreenShare>>>(new Map())
  const offeredOwner = ref<string | null>(null)

  const offered = computed(() =>
    offeredOwner.value ? (voiceRemoteScreenShares.value.get(offeredOwner.value) ?? null) : null,
  )
  const voiceRemoteScreenShareOwners = computed(() => [...voiceRemoteScreenShares.value.keys()])
  const voiceRemoteScreenShareAvailable = computed(() => offered.value !== null)
  const voiceRemoteScreenShareUserId = computed(() => offered.value?.ownerId ?? null)
  const voiceRemoteScreenShareVideoPub = computed(() => offered.value?.videoPub ?? null)
  const voiceRemoteScreenShareAudioPub = computed(() => offered.value?.audioPub ?? null)
  const voiceRemoteScreenShareSubscribed = computed(() => offered.value?.subscribed ?? false)
  const voiceRemoteScreenShareVideo = computed(() => offered.value?.video ?? null)
  const voiceRemoteScreenShareAudio = computed(() => offered.value?.audio ?? null)

  function put(owner: string, patch: Partial<VoiceRemoteScreenShare> | null): void {
    const next = new Map(voiceRemoteScreenShares.value)
    if (patch === null) next.delete(owner)
    else {
      const base = next.get(owner) ?? {
        ownerId: owner,
        videoPub: null,
        audioPub: null,
        subscribed: false,
        video: null,
        audio: null,
      }
      next.set(owner, { ...base, ...patch })
    }
    voiceRemoteScreenShares.value = next
  }

  /** A share publication seen (published, or there when the room connected). */
  function sharePublished(publication: VoicePublication, identity: string): void {
    // The user's own native share has no owner: never offered, never received.
    const owner = screenShareOwnerOf(identity)
    const known = owner ? voiceRemoteScreenShares.value.get(owner) : undefined
    // A share being watched that adds its sound (or picture) later is received whole.
    const wanted = !!known?.subscribed
    if (publication.isSubscribed !== wanted) publication.setSubscribed(wanted)
    if (!owner) return
    const isNew = !known
    const pub = markRaw(publication)
    put(owner, publication.kind === 'video' ? { videoPub: pub } : { audioPub: pub })
    // A new share takes the offer, unless the user is watching the one offered now.
    if (isNew && !offered.value?.subscribed) offeredOwner.value = owner
  }

  function shareUnpublished(publication: VoicePublication): void {
    for (const share of voiceRemoteScreenShares.value.values()) {
      const video = share.videoPub?.trackSid === publication.trackSid
      const audio = share.audioPub?.trackSid === publication.trackSid
      if (!video && !audio) continue
      const rest = {
        videoPub: video ? null : share.videoPub,
        audioPub: audio ? null : share.audioPub,
        video: video ? null : share.video,
        audio: audio ? null : share.audio,
      }
      const ended = !rest.videoPub && !rest.audioPub
      put(share.ownerId, ended ? null : rest)
      if (ended && offeredOwner.value === share.ownerId) {
        // the most recent remaining share is offered next; nothing is received until asked
        offeredOwner.value = voiceRemoteScreenShareOwners.value.at(-1) ?? null
      }
      return
    }
  }

  /** A share track arrived: kept for its owner when asked for, else sent back. */
  function shareTrackSubscribed(e: VoiceTrackEvent): void {
    const owner = screenShareOwnerOf(e.identity)
    const share = owner ? voiceRemoteScreenShares.value.get(owner) : undefined
    if (!owner || !share?.subscribed) {
      e.publication.setSubscribed(false)
      return
    }
    const track = markRaw(e.track)
    put(owner, e.kind === 'video' ? { video: track } : { audio: track })
  }

  function shareTrackUnsubscribed(e: VoiceTrackEvent): void {
    const owner = screenShareOwnerOf(e.identity)
    const share = owner ? voiceRemoteScreenShares.value.get(owner) : undefined
    if (!owner || !share) return
    if (share.video === e.track) put(owner, { video: null })
    else if (share.audio === e.track) put(owner, { audio: null })
  }

  function setPublications(share: VoiceRemoteScreenShare, subscribed: boolean): void {
    for (const pub of [share.videoPub, share.audioPub]) {
      if (pub && pub.isSubscribed !== subscribed) pub.setSubscribed(subscribed)
    }
  }

  /** Receives the offered share, or the share of `ownerId` (which becomes the offered one). */
  function subscribeVoiceScreenShare(ownerId?: string): void {
    const owner = ownerId ?? offeredOwner.value
    const share = owner ? voiceRemoteScreenShares.value.get(owner) : undefined
    if (!owner || !share) return
    if (offeredOwner.value !== owner) unsubscribeVoiceScreenShare()
    offeredOwner.value = owner
    setPublications(share, true)
    put(owner, { subscribed: true })
  }

  function unsubscribeVoiceScreenShare(): void {
    const share = offered.value
    if (!share) return
    setPublications(share, false)
    put(share.ownerId, { subscribed: false, video: null, audio: null })
  }

  function resetRemoteShares(): void {
    voiceRemoteScreenShares.value = new Map()
    offeredOwner.value = null
  }

  return {
    /** What the store shows of the remote shares. */
    members: {
      voiceRemoteScreenShares,
      voiceRemoteScreenShareOwners,
      voiceRemoteScreenShareAvailable,
      voiceRemoteScreenShareUserId,
      voiceRemoteScreenShareVideoPub,
      voiceRemoteScreenShareAudioPub,
      voiceRemoteScreenShareSubscribed,
      voiceRemoteScreenShareVideo,
      voiceRemoteScreenShareAudio,
      subscribeVoiceScreenShare,
      unsubscribeVoiceScreenShare,
    },
    sharePublished,
    shareUnpublished,
    shareTrackSubscribed,
    shareTrackUnsubscribed,
    resetRemoteShares,
  }
}
