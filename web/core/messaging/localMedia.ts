// The object URLs a message being sent shows its own pictures, videos and recording with. They
// hold the picked file in memory, so each is released once nothing needs it: when the service's
// copy of the medium has taken its place (`savedMedia.ts`) or the message leaves the thread.
import type { Attachment, ChatMessage } from './models'

const isObjectUrl = (url: string | undefined): url is string => !!url && url.startsWith('blob:')

export function releaseAttachmentUrls(attachments: readonly Attachment[]): void {
  for (const a of attachments) if (isObjectUrl(a.localUrl)) URL.revokeObjectURL(a.localUrl)
}

export function releaseMessageUrls(messages: readonly ChatMessage[]): void {
  for (const m of messages) releaseAttachmentUrls(m.attachments)
}

export const holdsObjectUrl = (a: Attachment) => isObjectUrl(a.localUrl)
