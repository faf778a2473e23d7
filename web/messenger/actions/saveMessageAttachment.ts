// The menu's "Сохранить" for a bubble: the first attachment that lives on the service.
import type { ChatMessage } from '@/core/messaging/models'
import { saveAttachmentToDisk, type SaveAttachmentResult } from './saveAttachmentToDisk'

export function savableAttachment(message: Pick<ChatMessage, 'attachments'>) {
  return message.attachments.find((a) => a.mediaId && !a.localUrl) ?? null
}

/** What the bubble offers as `canSaveAttachment`. */
export const canSaveAttachment = (message: Pick<ChatMessage, 'attachments'>) =>
  savableAttachment(message) !== null

export async function saveMessageAttachment(
  message: Pick<ChatMessage, 'attachments' | 'type'>,
): Promise<SaveAttachmentResult | null> {
  const a = savableAttachment(message)
  if (!a) return null
  const fallback = message.type === 'voice' ? 'voice.webm' : message.type === 'sticker' ? 'sticker.png' : ''
  return saveAttachmentToDisk({
    mediaId: a.mediaId,
    fileName: a.fileName || fallback,
    fileSize: a.fileSize,
    mimeType: a.mimeType,
  })
}
