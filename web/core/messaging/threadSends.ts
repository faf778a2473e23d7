// Optimistic sends: the message is shown at once as "sending", then replaced by the saved one or
// kept as "failed" (also in the cache) until the user sends it again or deletes it.
import { russianOr } from '../failureText'
import { ChatApiError } from '../services/chatClient'
import { getSignedMediaUrl, uploadMedia, type MediaUploadResult } from '../services/mediaApi'
import { registerSessionReset } from '../session/sessionReset'
import { normalizeAudioMime } from './audioMime'
import { makeLocalMessageId, nextLocalAttachmentId, noteCachedLocalIds } from './localIds'
import { isLocalMessageId, type Attachment, type AttachmentType, type ChatMessage } from './models'
import { readPixelSize } from './pixelSize'
import { settleSavedMedia } from './savedMedia'
import { recordStickerUse } from './stickerRecents'
import { postMessage, viewerId } from './threadApi'
import { deleteMessageRow, readCachedLocalIdBounds, storeMessageRow } from './threadRows'
import {
  carryLocalMedia,
  currentGuard,
  getThread,
  patchStatus,
  putMessage,
  updateMessage,
  wasRemoved,
} from './threadStore'
import { useUploadProgress } from './uploadProgress'
import { randomUuid } from '../randomUuid'

export const SEND_TEXT_FAILED = 'Не удалось отправить сообщение'
export const SEND_MEDIA_FAILED = 'Не удалось отправить медиа'
export const SEND_VOICE_FAILED = 'Не удалось отправить голосовое'
export const SEND_STICKER_FAILED = 'Не удалось отправить стикер'

/** What a failed media or voice send needs to be sent again; only the picked files can do it. */
type HeldSend =
  | { kind: 'media'; files: File[]; body: string }
  | { kind: 'voice'; blob: Blob; durationSeconds: number; waveformPeaks: string | null; mimeType: string }

const held = new Map<number, HeldSend>()

registerSessionReset('failed sends', () => held.clear())

export function releaseHeldSend(localId: number): void {
  held.delete(localId)
}

type RefusalListener = (conversationId: number, reason: string) => void
const refusalListeners = new Set<RefusalListener>()

/** Tells of every send the service refuses as it stands; answers the function that stops it. */
export function onSendRefused(listener: RefusalListener): () => void {
  refusalListeners.add(listener)
  return () => refusalListeners.delete(listener)
}

/**
 * The service's reason when it refused the message itself rather than failed to take it: a right
 * the sender lacks (403) or a conversation that is gone (404). Sending it again cannot succeed.
 */
function refusalOf(e: unknown): string | null {
  if (!(e instanceof ChatApiError) || (e.status !== 403 && e.status !== 404)) return null
  return russianOr(e.message, e.status === 403 ? 'Недостаточно прав' : 'Беседа не найдена')
}

// Local ids must pass every local id the cache still holds from earlier page loads.
let seeded: Promise<void> | null = null

function seedLocalIds(): Promise<void> {
  seeded ??= readCachedLocalIdBounds()
    .then((b) => noteCachedLocalIds(b.maxMessageId, b.minAttachmentId))
    .catch(() => undefined)
  return seeded
}

/** The id that matches a sent message with its echo. */
export const newClientMessageId = randomUuid

const replyField = (replyTo?: number) =>
  replyTo !== undefined && replyTo > 0 ? { reply_to_message_id: replyTo } : {}

/**
 * A local message. Sending again (`reuse`) keeps the failed message's id, client id, attachments
 * and reply, so its cached row is replaced and a first attempt that did reach the service is
 * answered with the saved message instead of a second copy.
 */
function localMessage(
  id: number,
  fields: Partial<ChatMessage>,
  replyTo?: number,
  reuse?: ChatMessage,
): ChatMessage {
  return {
    id: reuse?.id ?? makeLocalMessageId(),
    conversationId: id,
    senderId: viewerId(),
    senderName: '',
    type: 'text',
    content: null,
    attachments: [],
    status: 'sending',
    isEdited: false,
    isForwarded: false,
    forwardedFromId: null,
    forwardedFromName: null,
    createdAt: new Date().toISOString(),
    clientMessageId: reuse?.clientMessageId ?? newClientMessageId(),
    replyTo:
      reuse?.replyTo ??
      (replyTo !== undefined && replyTo > 0
        ? { id: replyTo, senderId: null, body: null, hasAttachments: false }
        : null),
    durationSeconds: null,
    waveformPeaks: null,
    mediaSize: null,
    transcript: null,
    isListened: false,
    linkPreview: null,
    reactions: [],
    ...fields,
    ...(reuse ? { attachments: reuse.attachments } : {}),
  }
}

interface SendPlan {
  local: ChatMessage
  failureText: string
  deliver: (local: ChatMessage) => Promise<ChatMessage>
  hold?: HeldSend
}

async function runSend(id: number, plan: SendPlan): Promise<boolean> {
  const { local } = plan
  const current = currentGuard(id)
  // A broken cache rejects the send before anything is shown.
  await storeMessageRow(local)
  if (!current()) return false
  held.delete(local.id)
  putMessage(id, local)
  let saved: ChatMessage
  try {
    saved = await plan.deliver(local)
  } catch (e) {
    console.error('[messages] send failed:', e)
    return failSend(id, plan, current, refusalOf(e))
  }
  if (!current()) return true
  saved = { ...saved, attachments: carryLocalMedia(saved.attachments, local.attachments) }
  try {
    await storeMessageRow(saved)
    await deleteMessageRow(id, local.id)
  } catch (e) {
    // the service has the message; the cache catches up with the next page
    console.warn('[messages] caching a sent message failed:', e)
  }
  if (!current()) return true
  // The echo may have come first and taken the local message's place: then it is replaced by id.
  putMessage(id, saved, local.id)
  settleSavedMedia(id, saved.id)
  return true
}

function failSend(id: number, plan: SendPlan, current: () => boolean, refusal: string | null): boolean {
  if (!current()) return false
  const { local } = plan
  const thread = getThread(id)
  // An echo already brought the saved message: the send succeeded, only its answer was lost.
  if (
    local.clientMessageId &&
    thread.some((m) => !isLocalMessageId(m.id) && m.clientMessageId === local.clientMessageId)
  ) {
    deleteMessageRow(id, local.id).catch(() => undefined)
    const saved = thread.find((m) => m.clientMessageId === local.clientMessageId && !isLocalMessageId(m.id))
    if (saved) settleSavedMedia(id, saved.id)
    return true
  }
  // Deleted by the user while it was sending.
  if (wasRemoved(id, local.id)) return false
  const failed: ChatMessage = {
    ...(thread.find((m) => m.id === local.id) ?? local),
    status: 'failed',
    ...(refusal ? { refusal } : {}),
  }
  storeMessageRow(failed).catch(() => undefined)
  if (plan.hold && !refusal) held.set(local.id, plan.hold)
  if (!updateMessage(id, local.id, () => failed)) putMessage(id, failed)
  patchStatus(id, { error: refusal ?? plan.failureText })
  if (refusal) for (const l of [...refusalListeners]) l(id, refusal)
  return false
}

// ---- per kind ---------------------------------------------------------------------------------

function textPlan(id: number, text: string, replyTo?: number, reuse?: ChatMessage): SendPlan {
  const local = localMessage(id, { type: 'text', content: text }, replyTo, reuse)
  return {
    local,
    failureText: SEND_TEXT_FAILED,
    deliver: (m) =>
      postMessage(id, {
        body: text,
        client_message_id: m.clientMessageId,
        type: 'text',
        attachments: [],
        ...replyField(replyTo),
      }),
  }
}

function attachmentTypeOf(mime: string): AttachmentType {
  if (mime.startsWith('image/')) return 'image'
  if (mime.startsWith('video/')) return 'video'
  if (mime.startsWith('audio/')) return 'audio'
  return 'file'
}

async function localAttachment(file: File): Promise<Attachment> {
  const type = attachmentTypeOf(file.type)
  const localUrl = type === 'image' || type === 'video' ? URL.createObjectURL(file) : ''
  const size = localUrl ? await readPixelSize(file, localUrl) : null
  const a: Attachment = {
    id: nextLocalAttachmentId(),
    mediaId: '',
    type,
    fileName: file.name,
    fileSize: file.size,
    mimeType: file.type,
    isVideoCircle: false,
    localUrl,
    uploadStatus: 'uploading',
    uploadProgress: 0,
  }
  if (size) Object.assign(a, size)
  return a
}

function mediaPlan(
  id: number,
  files: File[],
  body: string,
  attachments: Attachment[],
  replyTo?: number,
  reuse?: ChatMessage,
): SendPlan {
  const first = attachments[0]?.type
  const local = localMessage(
    id,
    { type: first === 'image' || first === 'video' ? first : 'file', content: body || null, attachments },
    replyTo,
    reuse,
  )
  return {
    local,
    failureText: SEND_MEDIA_FAILED,
    hold: { kind: 'media', files, body },
    async deliver(m) {
      const cmid = m.clientMessageId ?? ''
      const registry = useUploadProgress()
      registry.register(
        cmid,
        files.map((f, i) => ({
          fileName: f.name,
          fileSize: f.size,
          mimeType: f.type,
          localUrl: m.attachments[i]?.localUrl ?? '',
        })),
      )
      try {
        const answers = await Promise.all(
          files.map((f, i) =>
            uploadMedia(f, (p) => registry.updateProgress(cmid, i, p)).then(
              (a) => {
                registry.markDone(cmid, i, a)
                return a
              },
              (e: unknown) => {
                registry.markFailed(cmid, i, e instanceof Error ? e.message : String(e))
                throw e
              },
            ),
          ),
        )
        registry.markAllDone(cmid)
        const kind = answers[0].media_type
        const saved = await postMessage(id, {
          body,
          client_message_id: cmid,
          type: kind === 'image' || kind === 'video' || kind === 'sticker' ? kind : 'file',
          attachments: answers.map((a: MediaUploadResult, i) => ({
            media_id: a.media_id,
            type: a.media_type,
            file_name: files[i].name,
            mime_type: a.mime_type,
            file_size: a.file_size,
            width: a.width ?? null,
            height: a.height ?? null,
            duration_seconds: a.duration_seconds ?? null,
            thumbnail_media_id: a.thumbnail_media_id ?? null,
          })),
          ...replyField(replyTo),
        })
        // Signed addresses ready before the saved message replaces the local pictures.
        await Promise.allSettled(
          saved.attachments.filter((a) => a.mediaId).map((a) => getSignedMediaUrl(a.mediaId)),
        )
        return saved
      } finally {
        registry.cleanup(cmid)
      }
    },
  }
}

function voicePlan(
  id: number,
  blob: Blob,
  durationSeconds: number,
  waveformPeaks: string | null,
  mimeType: string,
  replyTo?: number,
  reuse?: ChatMessage,
): SendPlan {
  const attachments: Attachment[] = reuse
    ? []
    : [
        {
          id: nextLocalAttachmentId(),
          mediaId: '',
          type: 'audio',
          fileName: 'voice.webm',
          fileSize: blob.size,
          mimeType,
          durationSeconds,
          isVideoCircle: false,
          localUrl: URL.createObjectURL(blob),
          uploadStatus: 'uploading',
          uploadProgress: 0,
        },
      ]
  const local = localMessage(
    id,
    { type: 'voice', content: null, durationSeconds, waveformPeaks, mediaSize: blob.size, attachments },
    replyTo,
    reuse,
  )
  return {
    local,
    failureText: SEND_VOICE_FAILED,
    hold: { kind: 'voice', blob, durationSeconds, waveformPeaks, mimeType },
    async deliver(m) {
      const up = await uploadMedia(new File([blob], 'voice.webm', { type: mimeType }))
      const mime = normalizeAudioMime(up.mime_type)
      return postMessage(id, {
        body: '',
        client_message_id: m.clientMessageId,
        type: 'voice',
        duration_seconds: durationSeconds,
        waveform_peaks: waveformPeaks,
        mime_type: mime,
        attachments: [
          {
            media_id: up.media_id,
            type: 'audio',
            file_name: 'voice.webm',
            mime_type: mime,
            file_size: up.file_size,
            duration_seconds: up.duration_seconds ?? durationSeconds,
          },
        ],
        ...replyField(replyTo),
      })
    },
  }
}

function stickerPlan(
  id: number,
  mediaId: string,
  width?: number,
  height?: number,
  replyTo?: number,
  reuse?: ChatMessage,
): SendPlan {
  const attachments: Attachment[] = []
  if (!reuse) {
    const a: Attachment = {
      id: nextLocalAttachmentId(),
      mediaId,
      type: 'sticker',
      fileName: 'sticker.png',
      fileSize: 0,
      mimeType: 'image/png',
      isVideoCircle: false,
      uploadStatus: 'done',
    }
    if (width !== undefined) a.width = width
    if (height !== undefined) a.height = height
    attachments.push(a)
  }
  const local = localMessage(id, { type: 'sticker', content: null, attachments }, replyTo, reuse)
  return {
    local,
    failureText: SEND_STICKER_FAILED,
    deliver: (m) =>
      postMessage(id, {
        body: '',
        client_message_id: m.clientMessageId,
        type: 'sticker',
        attachments: [
          {
            media_id: mediaId,
            type: 'sticker',
            file_name: 'sticker.png',
            mime_type: 'image/png',
            width,
            height,
          },
        ],
        ...replyField(replyTo),
      }),
  }
}

// ---- entry points -----------------------------------------------------------------------------

export async function sendTextMessage(id: number, body: string, replyTo?: number): Promise<boolean> {
  const text = body.trim()
  if (!text) return false
  await seedLocalIds()
  return runSend(id, textPlan(id, text, replyTo))
}

export async function sendMediaMessage(
  id: number,
  files: File[],
  body = '',
  replyTo?: number,
): Promise<boolean> {
  if (files.length === 0) return false
  await seedLocalIds()
  const attachments = await Promise.all(files.map(localAttachment))
  return runSend(id, mediaPlan(id, files, body.trim(), attachments, replyTo))
}

export async function sendVoiceMessage(
  id: number,
  blob: Blob,
  durationSeconds: number,
  waveformPeaks: string | null,
  mimeType: string,
  replyTo?: number,
): Promise<boolean> {
  await seedLocalIds()
  return runSend(id, voicePlan(id, blob, durationSeconds, waveformPeaks, mimeType, replyTo))
}

export async function sendStickerMessage(
  id: number,
  mediaId: string,
  width?: number,
  height?: number,
  replyTo?: number,
): Promise<boolean> {
  recordStickerUse(mediaId)
  await seedLocalIds()
  return runSend(id, stickerPlan(id, mediaId, width, height, replyTo))
}

function resendPlan(id: number, m: ChatMessage): SendPlan | null {
  if (m.status !== 'failed' || !isLocalMessageId(m.id) || m.refusal) return null
  const replyTo = m.replyTo?.id
  const h = held.get(m.id)
  if (m.type === 'text' && m.content?.trim()) return textPlan(id, m.content.trim(), replyTo, m)
  if (m.type === 'sticker' && m.attachments[0]?.mediaId) {
    const a = m.attachments[0]
    return stickerPlan(id, a.mediaId, a.width, a.height, replyTo, m)
  }
  if (h?.kind === 'media') return mediaPlan(id, h.files, h.body, m.attachments, replyTo, m)
  if (h?.kind === 'voice')
    return voicePlan(id, h.blob, h.durationSeconds, h.waveformPeaks, h.mimeType, replyTo, m)
  return null
}

/**
 * Whether a failed message can be sent again. Text and stickers can unless the service refused
 * them as they stand; media and voice only while this page still holds the picked files (not a
 * failed copy read from the cache).
 */
export function canResend(m: ChatMessage): boolean {
  return resendPlan(m.conversationId, m) !== null
}

/** Sends a failed message again in its place. */
export async function resendMessage(id: number, messageId: number): Promise<boolean> {
  const m = getThread(id).find((x) => x.id === messageId)
  const plan = m ? resendPlan(id, m) : null
  if (!plan) return false
  patchStatus(id, { error: null })
  return runSend(id, plan)
}
