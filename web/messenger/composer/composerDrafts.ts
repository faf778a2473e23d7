// What is being written in each conversation: its text, the files waiting to go and the message it
// answers. A conversation view reads and writes the draft of the conversation it shows, so nothing
// typed or attached for one chat goes to another, and a chat opened again in the same session gets
// its draft back. Sign-out empties the store.
import { shallowReactive } from 'vue'
import type { ChatMessage } from '@/core/messaging'
import { registerSessionReset } from '@/core/session/sessionReset'
import { revokePreviews, type PendingAttachment } from './pendingAttachment'

export interface ComposerDraft {
  text: string
  /** Replaced, never changed in place; the files are kept as they are (a proxied File is no Blob). */
  attachments: readonly PendingAttachment[]
  replyTo: ChatMessage | null
}

const drafts = new Map<number, ComposerDraft>()

export const emptyDraft = (): ComposerDraft =>
  shallowReactive<ComposerDraft>({ text: '', attachments: [], replyTo: null })

/** The draft of one conversation, made on first use. */
export function composerDraft(conversationId: number): ComposerDraft {
  let draft = drafts.get(conversationId)
  if (!draft) drafts.set(conversationId, (draft = emptyDraft()))
  return draft
}

/** Drops a conversation's draft (the conversation is gone) and releases its files' previews. */
export function discardDraft(conversationId: number): void {
  const draft = drafts.get(conversationId)
  if (!draft) return
  drafts.delete(conversationId)
  revokePreviews(draft.attachments)
  // a view still showing it sees it empty
  draft.text = ''
  draft.attachments = []
  draft.replyTo = null
}

registerSessionReset('composer drafts', () => {
  for (const id of [...drafts.keys()]) discardDraft(id)
})
