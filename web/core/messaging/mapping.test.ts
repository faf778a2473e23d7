import { describe, expect, it } from 'vitest'
import {
  mapConversationDto,
  mapMessageRecord,
  normalizeMessageRecord,
  parseReactions,
  withPreviewFallback,
} from './mapping'
import { HIDDEN_USER_TEXT, isLocalMessageId } from './models'
import { parseReactionEvent, reactionEmoji } from './reactions'

const alice = { id: 'user-alice', name: 'alice' }
const bob = { id: 'user-bob', name: 'bob' }

describe('mapConversationDto', () => {
  it.each([
    ['its own trimmed name', { name: '  Проект ' }, 'Проект'],
    ['the peer, not the viewer listed first, when the name is empty', { name: '' }, 'bob'],
    ['the peer when the name is the hidden-user text', { name: ` ${HIDDEN_USER_TEXT}` }, 'bob'],
    [
      'the hidden-user text when the peer is hidden too',
      { name: HIDDEN_USER_TEXT, participants: [{ id: 'user-bob', name: HIDDEN_USER_TEXT }] },
      HIDDEN_USER_TEXT,
    ],
    [
      'the first participant with an id when there is no peer',
      { name: '', peer_user_id: null, participants: [{ name: 'nobody' }, { id: 'x', name: ' carol ' }] },
      'carol',
    ],
  ])('names a chat by %s', (_what, fields, name) => {
    const dto = { id: 1, type: 'direct', peer_user_id: 'user-bob', participants: [alice, bob], ...fields }
    expect(mapConversationDto(dto).name).toBe(name)
  })

  it('reads missing and malformed fields as their defaults', () => {
    const c = mapConversationDto({
      id: 3,
      type: 'group',
      pin_order: '2',
      is_pinned: 1,
      history_revision: 4.9,
      unread_count: null,
    })
    expect(c).toMatchObject({
      unreadCount: 0,
      isPinned: true,
      pinOrder: null,
      historyRevision: 4,
      lastMessagePreview: '',
      lastMessageStatus: null,
      lastMessageId: null,
      lastMessageType: 'text',
      lastMessageIsReply: false,
      peerUserId: null,
      communityId: null,
    })
    expect(mapConversationDto({ id: 3, history_revision: -2 }).historyRevision).toBe(0)
  })

  it('maps the last message: status, reply flag, type and counts', () => {
    const c = mapConversationDto({
      id: 1,
      last_message: {
        id: 9,
        sender_id: 'user-alice',
        body: '  привет ',
        type: 'weird',
        read_by_others: true,
        is_listened: 1,
        reply_to: { id: 4 },
        attachments: [{ type: 'image' }, { type: 'sticker' }, { type: 'audio' }, { type: 'x' }, 'junk'],
      },
    })
    expect(c).toMatchObject({
      lastMessagePreview: 'привет',
      lastMessageSenderId: 'user-alice',
      lastMessageStatus: 'read',
      lastMessageIsReply: true,
      lastMessageId: 9,
      lastMessageType: 'text',
      lastMessageReadByOthers: true,
      lastMessageIsListened: true,
      lastMessagePhotoCount: 1,
      lastMessageVoiceCount: 1,
      lastMessageFileCount: 2,
      lastMessageVideoCount: 0,
    })
  })

  it.each([
    ['a sticker without text', { type: 'sticker' }, 'Стикер'],
    ['a voice message', { type: 'voice' }, 'Голосовое'],
    ['a video circle', { type: 'video_circle' }, 'Видео'],
    [
      'a text message with an image/png medium',
      { type: 'text', has_media: true, mime_type: 'image/png' },
      'Фото',
    ],
    ['a text video circle', { type: 'text', has_media: true, is_video_circle: true }, 'Видео'],
    ['a text message with an unknown medium', { type: 'text', has_media: true }, 'Файл'],
    ['a file attachment', { type: 'text', attachments: [{ type: 'file' }] }, 'Файл'],
    ['a system message', { type: 'system' }, ''],
    ['its own text', { type: 'image', body: 'подпись' }, 'подпись'],
  ])('previews %s', (_what, last, preview) => {
    expect(withPreviewFallback(mapConversationDto({ id: 1, last_message: last })).lastMessagePreview).toBe(
      preview,
    )
  })
})

describe('message records', () => {
  it('refuses anything without a positive id and conversation id', () => {
    for (const v of [
      null,
      'x',
      [],
      { id: 1 },
      { id: 0, conversation_id: 1 },
      { id: 1, conversation_id: '2' },
    ])
      expect(normalizeMessageRecord(v)).toBeNull()
  })

  it('fills the user from the sender and checks every optional field', () => {
    const r = normalizeMessageRecord({
      id: 5,
      conversation_id: 2,
      sender_id: 'user-bob',
      user: 'bob',
      type: ' voice ',
      media_size: '12',
      duration_seconds: 3.5,
      forwarded_from_id: '',
      client_message_id: 'c-1',
      reply_to: { id: 0 },
      link_preview: { url: '  ', title: 't' },
    })!
    expect(r).toMatchObject({ user_id: 'user-bob', user: { id: 'user-bob', name: '' }, type: 'voice' })
    expect(r.media_size).toBeUndefined()
    expect(r.forwarded_from_id).toBeUndefined()
    expect(r.duration_seconds).toBe(3.5)
    expect(r.reply_to).toBeNull()
    expect(r.link_preview).toBeNull()
    expect('role' in r.user).toBe(false)
  })

  it.each([
    ['image', {}, { type: 'image', fileName: 'image.jpg', mimeType: 'image/jpeg' }],
    ['video', { is_video_circle: true }, { type: 'video', fileName: 'circle.webm', mimeType: 'video/webm' }],
    ['voice', { mime_type: 'audio/ogg' }, { type: 'audio', fileName: 'voice.webm', mimeType: 'audio/ogg' }],
    ['file', { media_size: 10 }, { type: 'file', fileName: 'voice.webm', fileSize: 10 }],
  ])('makes one attachment of a legacy %s message', (type, extra, expected) => {
    const r = normalizeMessageRecord({ id: 7, conversation_id: 1, type, has_media: true, ...extra })!
    expect(r.attachments).toEqual([expect.objectContaining({ id: 7, mediaId: '', ...expected })])
  })

  it('maps attachments field by field, keeping only valid sizes', () => {
    const r = normalizeMessageRecord({
      id: 7,
      conversation_id: 1,
      has_media: true,
      attachments: [
        { id: 3, media_id: 'm', type: 'video', width: 0, height: 10, thumbnail_media_id: 't' },
        { type: 'gif' },
        null,
      ],
    })!
    expect(r.attachments).toEqual([
      {
        id: 3,
        mediaId: 'm',
        type: 'video',
        fileName: '',
        fileSize: 0,
        mimeType: '',
        height: 10,
        thumbnailMediaId: 't',
        isVideoCircle: false,
      },
      { id: 0, mediaId: '', type: 'file', fileName: '', fileSize: 0, mimeType: '', isVideoCircle: false },
    ])
  })

  it('shows and keeps file names without bidirectional controls', () => {
    const r = normalizeMessageRecord({
      id: 7,
      conversation_id: 1,
      attachments: [{ id: 3, media_id: 'm', type: 'file', file_name: 'a\u202Etxt.exe' }],
    })!
    expect(mapMessageRecord(r, null).attachments[0].fileName).toBe('atxt.exe')
  })

  it('takes every name of another person without bidirectional controls', () => {
    // "\u202Ekcin-ecila" would show as "alice-nick"; an open embedding turns the text after it around.
    const c = mapConversationDto({ id: 1, type: 'group', name: 'abc\u202Edef\u2067' })
    const direct = mapConversationDto({
      id: 2,
      name: '',
      peer_user_id: 'user-bob',
      participants: [{ id: 'user-bob', name: '\u202Bbob\u202C' }],
    })
    const r = normalizeMessageRecord({
      id: 7,
      conversation_id: 1,
      user: { id: 'user-alice', name: '\u202Ekcin-ecila' },
      reply_to: { id: 3, user_name: '\u2066carol\u2069\u200F' },
      forwarded_from_name: '\u202Dbob\u202A',
    })!
    const m = mapMessageRecord(r, null)
    expect([c.name, direct.name, m.senderName, m.replyTo?.senderName, m.forwardedFromName]).toEqual([
      'abcdef',
      'bob',
      'kcin-ecila',
      'carol',
      'bob',
    ])
  })

  it.each([
    ['own unread', { sender_id: 'me', is_read: true }, 'sent'],
    ['own read by others', { sender_id: 'me', read_by_others: true }, 'read'],
    ['another user read by the viewer', { sender_id: 'bob', is_read: true }, 'read'],
    ['another user, unread', { sender_id: 'bob', read_by_others: true }, 'sent'],
    ['no sender, unread', { sender_id: '', read_by_others: true }, 'sent'],
  ])('status of %s', (_what, fields, status) => {
    const r = normalizeMessageRecord({ id: 1, conversation_id: 1, ...fields })!
    expect(mapMessageRecord(r, 'me').status).toBe(status)
  })

  it.each([
    ['a text with an image attachment', { attachments: [{ type: 'image' }] }, 'image'],
    ['a text with an audio attachment', { attachments: [{ type: 'audio' }] }, 'file'],
    ['an empty text with a legacy medium', { has_media: true, body: ' ' }, 'file'],
    ['a text', { body: 'hi' }, 'text'],
    ['a sticker', { type: 'sticker', attachments: [{ type: 'sticker' }] }, 'sticker'],
  ])('type of %s', (_what, fields, type) => {
    const r = normalizeMessageRecord({ id: 1, conversation_id: 1, type: 'text', ...fields })!
    expect(mapMessageRecord(r, null).type).toBe(type)
  })

  it('maps a full record into the model', () => {
    const r = normalizeMessageRecord({
      id: 11,
      conversation_id: 1,
      sender_id: 'user-bob',
      user: { id: 'user-bob', name: ' bob ', role: 'admin' },
      body: 'ответ',
      created_at: '2024-05-01T10:00:00Z',
      reply_to: { id: 4, sender_id: '', user_name: 'alice', attachment_type: 'image', has_attachments: 1 },
      reactions: [{ emoji: 'heart', user_ids: ['user-alice'] }],
      link_preview: { url: ' https://a.example ', domain: 'a.example' },
    })!
    const m = mapMessageRecord(r, 'user-alice')
    expect(m).toMatchObject({
      senderId: 'user-bob',
      senderName: 'bob',
      content: 'ответ',
      createdAt: '2024-05-01T10:00:00Z',
      replyTo: {
        id: 4,
        senderId: null,
        senderName: 'alice',
        body: null,
        type: 'image',
        hasAttachments: true,
      },
      linkPreview: { url: 'https://a.example', domain: 'a.example' },
      reactions: [{ emoji: 'heart', count: 1, userIds: ['user-alice'], self: false }],
      durationSeconds: null,
      forwardedFromId: null,
    })
    expect('clientMessageId' in m).toBe(false)
    expect(Number.isNaN(Date.parse(mapMessageRecord({ ...r, created_at: '' }).createdAt))).toBe(false)
  })
})

describe('reactions', () => {
  it('counts user ids when there is no count, and recomputes self for a viewer', () => {
    const list = [
      { emoji: ' fire ', user_ids: ['a', '', null, 7], self: true },
      { emoji: 'heart', count: 5, user_ids: 'a', self: true },
      { emoji: '  ' },
      'x',
    ]
    expect(parseReactions(list)).toEqual([
      { emoji: 'fire', count: 2, userIds: ['a', '7'], self: true },
      { emoji: 'heart', count: 5, userIds: [], self: true },
    ])
    expect(parseReactions(list, 'b').map((r) => r.self)).toEqual([false, false])
    expect(parseReactions(list, 'a').map((r) => r.self)).toEqual([true, false])
    expect(parseReactions({})).toEqual([])
  })

  it('parses reaction events and draws keys', () => {
    expect(parseReactionEvent({ conversation_id: '3', message_id: 9, reactions: 'x' })).toEqual({
      conversation_id: 3,
      message_id: 9,
      reactions: [],
    })
    expect(parseReactionEvent({ conversation_id: 3, message_id: 0 })).toBeNull()
    expect(parseReactionEvent({ conversation_id: 'abc', message_id: 2 })).toBeNull()
    expect(parseReactionEvent(null)).toBeNull()
    expect(reactionEmoji('heart')).toBe('\u2764\uFE0F')
    expect(reactionEmoji('Moon-face-new')).toBe('\u{1F319}')
    expect(reactionEmoji('moon-face-new')).toBe('moon-face-new')
  })

  it('tells local message ids from saved ones', () => {
    expect([1, 8e15 - 1, 8e15, 8e15 + Date.now()].map(isLocalMessageId)).toEqual([false, false, true, true])
  })
})
