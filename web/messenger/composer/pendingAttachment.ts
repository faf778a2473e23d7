// A file a composer holds until it is sent, and the release of its preview: shared by the
// composer's list (`usePendingAttachments`) and the drafts that keep the list per conversation.
export type PendingAttachmentType = 'image' | 'video' | 'audio' | 'file'

export interface PendingAttachment {
  id: string
  file: File
  type: PendingAttachmentType
  /** An object URL for pictures and videos, else empty. */
  previewUrl: string
  name: string
  size: number
  progress: number
  status: 'pending'
}

export function revokePreviews(attachments: readonly PendingAttachment[]): void {
  for (const a of attachments) if (a.previewUrl) URL.revokeObjectURL(a.previewUrl)
}
