// A sent picture or voice recording first shows from the picked file (an object URL carried over
// to the saved message). Once the service's copy is at hand (cached, and a picture decoded, so the
// swap does not flash), the saved message shows that instead and the object URL is released.
import { watch } from 'vue'
import { getCachedMediaUrl } from '../media/mediaCache'
import { getSignedMediaUrl } from '../services/mediaApi'
import { holdsObjectUrl } from './localMedia'
import type { Attachment } from './models'
import { getThread, updateMessage } from './threadStore'
import { playingVoiceId } from './voicePlayback'

const settling = new Set<string>()

async function decoded(url: string): Promise<void> {
  if (typeof Image === 'undefined') return
  const img = new Image()
  img.src = url
  await img.decode()
}

async function fetchSaved(a: Attachment): Promise<void> {
  if (a.type === 'image') {
    const url = await getCachedMediaUrl(a.mediaId, 'thumbnail').catch(() =>
      getCachedMediaUrl(a.mediaId, 'full'),
    )
    await decoded(url)
  } else {
    await getSignedMediaUrl(a.mediaId)
  }
}

/** A recording that plays from its object URL keeps it until it stops. */
function untilSilent(messageId: number): Promise<void> {
  if (playingVoiceId.value !== messageId) return Promise.resolve()
  return new Promise((resolve) => {
    const stop = watch(playingVoiceId, (id) => {
      if (id === messageId) return
      stop()
      resolve()
    })
  })
}

/** Moves a saved message's pictures and recording from the picked file to the service's copy. */
export function settleSavedMedia(conversationId: number, messageId: number): void {
  const message = getThread(conversationId).find((m) => m.id === messageId)
  const local = (message?.attachments ?? []).filter(
    (a) =>
      holdsObjectUrl(a) &&
      a.mediaId &&
      (a.type === 'image' || a.type === 'audio') &&
      !settling.has(a.localUrl!),
  )
  for (const a of local) {
    const url = a.localUrl!
    settling.add(url)
    fetchSaved(a)
      .then(() => untilSilent(messageId))
      .then(
        () => {
          updateMessage(conversationId, messageId, (m) => ({
            ...m,
            attachments: m.attachments.map((x) => (x.localUrl === url ? { ...x, localUrl: undefined } : x)),
          }))
          URL.revokeObjectURL(url)
        },
        // the picked file keeps serving until the message leaves the thread
        () => undefined,
      )
      .finally(() => settling.delete(url))
  }
}
