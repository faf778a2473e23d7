// The messaging module's public names: models and mapping, cache rows, the conversation list and
// presence, the message threads with their sends and actions, and the display helpers.

export {
  ATTACHMENT_TYPES,
  asAttachmentType,
  asMessageType,
  HIDDEN_USER_TEXT,
  isHiddenUserName,
  isLocalMessageId,
  isMessageType,
  LOCAL_MESSAGE_ID_BASE,
  MESSAGE_TYPES,
} from './models'
export type {
  Attachment,
  AttachmentType,
  ChatMessage,
  ChatMessageDto,
  Conversation,
  ConversationAttachment,
  ConversationDto,
  ConversationParticipantDto,
  ConversationType,
  LinkPreview,
  MessageStatus,
  MessageType,
  PresenceInfo,
  Reaction,
  ReplyPreview,
  ReplyToDto,
} from './models'

export {
  mapConversationDto,
  mapMessageRecord,
  normalizeMessageRecord,
  parseReactions,
  withPreviewFallback,
} from './mapping'

export {
  conversationFromRow,
  deleteConversationRow,
  deleteMessageRow,
  markLastMessageReadRow,
  messageFromRow,
  readConversationRows,
  readMessageRows,
  saveConversationRow,
  saveMessageRow,
  updateConversationPinRow,
  updateUnreadCountRow,
} from './rows'

export { isNetworkFailure, loadFailureText } from './loadFailure'

export {
  getActiveConversationId,
  MAX_PINNED,
  patchConversationInList,
  removeConversationFromList,
  setActiveConversationId,
  setUnreadCount,
  sortConversations,
  upsertConversationInList,
  upsertConversationsInList,
  useConversations,
} from './conversations'
export type { RemoveScope } from './conversations'

export {
  fetchPresence,
  formatLastSeen,
  getLastSeenAt,
  isUserOnline,
  presence,
  setUserOffline,
  setUserOnline,
} from './presence'

export { fetchConversationAttachments } from './conversationAttachments'
export type { ConversationAttachmentPage } from './conversationAttachments'

export { allReactionKeys, parseReactionEvent, reactionEmoji, reactionKeys } from './reactions'
export type { ReactionEvent } from './reactions'

export {
  applyMessageCreated,
  applyMessageDeleted,
  applyMessageRead,
  applyMessageUpdated,
  applyReactionUpdate,
  clearConversationHistory,
  extendsThread,
  getThread,
  isConversationLoaded,
  markConversationRead,
  markListenedApi,
  markMessageListenedLocal,
  messagesArriving,
  requestTranscription,
} from './threadStore'
export { catchUpThread, reloadThread } from './threadCatchUp'
export { followConversation, unfollowConversation } from './threadFollow'
export { loadInitial, loadOlder } from './threadLoads'
export {
  canResend,
  onSendRefused,
  resendMessage,
  sendMediaMessage,
  sendStickerMessage,
  sendTextMessage,
  sendVoiceMessage,
} from './threadSends'
export {
  clearHistory,
  deleteMessage,
  editFailureText,
  editMessage,
  forwardMessage,
  toggleReaction,
  toggleReactionList,
} from './threadActions'
export type { DeleteScope } from './threadActions'
export { useMessageThread } from './useMessageThread'

export { useUploadProgress } from './uploadProgress'
export type { UploadEntry, UploadFileInfo, UploadStatus } from './uploadProgress'
export { recordStickerUse, stickerRecents } from './stickerRecents'
export { makeLocalMessageId, nextLocalAttachmentId } from './localIds'
export { normalizeAudioMime } from './audioMime'
export {
  claimVoicePlayback,
  pauseVoice,
  playingVoiceId,
  playVoice,
  registerVoice,
  unregisterVoice,
  voiceEnded,
} from './voicePlayback'
export type { VoiceController } from './voicePlayback'
export { decodeWaveform, encodeWaveform, formatClock, WAVEFORM_BINS } from './voiceWaveform'
export { useVoiceRecorder, VOICE_LIMIT_SECONDS } from './useVoiceRecorder'
export type { VoiceRecorderState, VoiceRecording } from './useVoiceRecorder'
export {
  dayKey,
  formatDayLabel,
  formatTime,
  linkifyText,
  messagePreviewText,
  shouldShowMessageHeader,
} from './display'
