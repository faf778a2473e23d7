// Test support: complete models with neutral defaults, so that a test names only what it is about.
import type { ChatMessage, Conversation } from './models'

export function conversationFixture(fields: Partial<Conversation> = {}): Conversation {
  return {
    id: 1,
    type: 'direct',
    name: '',
    peerUserId: null,
    avatarMediaId: null,
    unreadCount: 0,
    isPinned: false,
    pinOrder: null,
    lastMessageAt: null,
    lastMessagePreview: '',
    lastMessagePhotoCount: 0,
    lastMessageVideoCount: 0,
    lastMessageVoiceCount: 0,
    lastMessageFileCount: 0,
    lastMessageSenderId: null,
    lastMessageStatus: null,
    lastMessageIsReply: false,
    lastMessageId: null,
    lastMessageType: 'text',
    lastMessageReadByOthers: false,
    lastMessageIsListened: false,
    historyRevision: 0,
    communityId: null,
    channelId: null,
    ...fields,
  }
}

export function messageFixture(fields: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: 1,
    conversationId: 1,
    senderId: 'user-bob',
    senderName: '',
    type: 'text',
    content: '',
    attachments: [],
    status: 'sent',
    isEdited: false,
    isForwarded: false,
    forwardedFromId: null,
    forwardedFromName: null,
    createdAt: '2024-05-01T10:00:00.000Z',
    replyTo: null,
    durationSeconds: null,
    waveformPeaks: null,
    mediaSize: null,
    transcript: null,
    isListened: false,
    linkPreview: null,
    reactions: [],
    ...fields,
  }
}
