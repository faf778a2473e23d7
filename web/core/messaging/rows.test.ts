import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { __setDbOpenerForTests, runMigrations } from '../db/db'
import { openSqlJs, type SqlJsHandle } from '../db/sqljs-handle'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { mapConversationDto } from './mapping'
import type { ChatMessage, Conversation } from './models'
import {
  deleteConversationRow,
  markLastMessageReadRow,
  readConversationRows,
  readMessageRows,
  saveConversationRow,
  saveMessageRow,
} from './rows'

let h: SqlJsHandle

beforeEach(async () => {
  installFakeBridge()
  h = await openSqlJs()
  await runMigrations({ execute: h.execute, query: h.select })
  __setDbOpenerForTests(async () => h)
})
afterEach(() => {
  __setDbOpenerForTests(null)
  removeFakeBridge()
})

const conversation = (fields: Partial<Conversation> = {}): Conversation => ({
  ...mapConversationDto({ id: 1, type: 'direct', name: 'bob', peer_user_id: 'user-bob' }),
  ...fields,
})

const message = (fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id: 100,
  conversationId: 1,
  senderId: 'user-bob',
  senderName: 'bob',
  type: 'image',
  content: 'смотри',
  attachments: [],
  status: 'read',
  isEdited: true,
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
})

describe('conversation rows', () => {
  it('round-trips every stored field; the avatar is not stored', async () => {
    const c = conversation({
      avatarMediaId: 'avatar-1',
      unreadCount: 3,
      isPinned: true,
      pinOrder: 2,
      lastMessageAt: '2024-05-01T10:00:00Z',
      lastMessagePreview: 'Фото',
      lastMessagePhotoCount: 2,
      lastMessageSenderId: 'user-alice',
      lastMessageStatus: 'read',
      lastMessageIsReply: true,
      lastMessageId: 9,
      lastMessageType: 'image',
      lastMessageReadByOthers: true,
      historyRevision: 4,
      communityId: 'c1',
      channelId: 'ch1',
    })
    await saveConversationRow(c)
    expect(await readConversationRows()).toEqual([{ ...c, avatarMediaId: null }])
  })

  it('updates in place and keeps created_at and the columns it does not own', async () => {
    await saveConversationRow(conversation())
    await h.execute("UPDATE conversations SET created_at = 'then', is_muted = 1 WHERE id = 1")
    await saveConversationRow(conversation({ name: 'Боб', unreadCount: 2 }))
    const rows = await h.select('SELECT name, unread_count, is_muted, created_at FROM conversations')
    expect(rows).toEqual([{ name: 'Боб', unread_count: 2, is_muted: 1, created_at: 'then' }])
  })

  it('reads missing values of a bare row as their defaults', async () => {
    await h.execute(
      "INSERT INTO conversations (id, type, last_message_type, created_at, updated_at) VALUES (5, 'group', NULL, 'x', 'x')",
    )
    expect((await readConversationRows())[0]).toMatchObject({
      name: '',
      unreadCount: 0,
      lastMessagePreview: '',
      lastMessageType: 'text',
      pinOrder: null,
    })
  })

  it('marks the last message read only when it is that message and the signed-in user sent it', async () => {
    await h.execute("INSERT INTO users (id) VALUES ('user-alice')")
    await h.execute("INSERT INTO users (id) VALUES ('user-zed')")
    await saveConversationRow(conversation({ id: 1, lastMessageId: 9, lastMessageSenderId: 'user-alice' }))
    await saveConversationRow(conversation({ id: 2, lastMessageId: 9, lastMessageSenderId: 'user-bob' }))
    await markLastMessageReadRow(1, 8)
    await markLastMessageReadRow(2, 9)
    expect((await readConversationRows()).some((c) => c.lastMessageReadByOthers)).toBe(false)
    await markLastMessageReadRow(1, 9)
    const read = (await readConversationRows()).filter((c) => c.lastMessageReadByOthers).map((c) => c.id)
    expect(read).toEqual([1])
  })
})

describe('message rows', () => {
  beforeEach(async () => {
    await saveConversationRow(conversation())
  })

  it('a message of a conversation not cached yet is stored; its placeholder never shows in the list', async () => {
    await saveMessageRow(message({ id: 7, conversationId: 42 }))
    expect(
      (await readMessageRows('SELECT * FROM messages WHERE conversation_id = ?', [42])).map((m) => m.id),
    ).toEqual([7])
    expect((await readConversationRows()).map((c) => c.id)).toEqual([1])
    await saveConversationRow(conversation({ id: 42, type: 'community', name: 'общий' }))
    expect((await readConversationRows()).map((c) => [c.id, c.type]).sort()).toEqual([
      [1, 'direct'],
      [42, 'community'],
    ])
    await saveMessageRow(message({ id: 8, conversationId: 42 }))
    expect((await readConversationRows()).find((c) => c.id === 42)?.name).toBe('общий')
  })

  it('reads names an older version cached without their bidirectional controls', async () => {
    await saveConversationRow(conversation({ id: 5, type: 'group', name: 'abc\u202Edef' }))
    await saveMessageRow(
      message({
        id: 9,
        conversationId: 5,
        senderName: '\u202Ekcin-ecila',
        forwardedFromName: '\u2067bob',
        replyTo: {
          id: 4,
          senderId: 'user-carol',
          senderName: 'carol\u202B',
          body: 'x',
          hasAttachments: false,
        },
      }),
    )
    expect((await readConversationRows()).find((c) => c.id === 5)?.name).toBe('abcdef')
    const [m] = await readMessageRows('SELECT * FROM messages WHERE id = ?', [9])
    expect([m.senderName, m.forwardedFromName, m.replyTo?.senderName]).toEqual(['kcin-ecila', 'bob', 'carol'])
  })

  it('round-trips a message with reply, link preview, attachments by id and reactions by emoji', async () => {
    const m = message({
      clientMessageId: 'c-1',
      durationSeconds: 2.5,
      replyTo: {
        id: 4,
        senderId: 'user-alice',
        senderName: 'alice',
        body: null,
        type: 'image',
        hasAttachments: true,
        attachmentType: 'image',
      },
      linkPreview: { url: 'https://a.example', title: 'A' },
      attachments: [
        {
          id: 9,
          mediaId: 'm9',
          type: 'image',
          fileName: 'b.png',
          fileSize: 5,
          mimeType: 'image/png',
          width: 4,
          height: 3,
          isVideoCircle: false,
        },
        {
          id: 2,
          mediaId: 'm2',
          type: 'video',
          fileName: 'a.mp4',
          fileSize: 7,
          mimeType: 'video/mp4',
          durationSeconds: 1.5,
          thumbnailMediaId: 't',
          isVideoCircle: true,
        },
      ],
      reactions: [
        { emoji: 'heart', count: 2, userIds: ['a', 'b'], self: true },
        { emoji: 'Moon-face-new', count: 1, userIds: ['c'], self: false },
      ],
    })
    await saveMessageRow(m)
    const [back] = await readMessageRows('SELECT * FROM messages WHERE id = ?', [100])
    expect(back).toEqual({
      ...m,
      attachments: [m.attachments[1], m.attachments[0]],
      reactions: [m.reactions[1], m.reactions[0]],
    })
  })

  it('saving again replaces the children; a message without reply or preview reads them as null', async () => {
    await saveMessageRow(
      message({
        attachments: [
          {
            id: 9,
            mediaId: 'm',
            type: 'file',
            fileName: 'f',
            fileSize: 1,
            mimeType: '',
            isVideoCircle: false,
          },
        ],
        reactions: [{ emoji: 'fire', count: 1, userIds: ['a'], self: false }],
      }),
    )
    await saveMessageRow(message({ type: 'text' }))
    const [back] = await readMessageRows('SELECT * FROM messages', [])
    expect(back).toMatchObject({ attachments: [], reactions: [], replyTo: null, linkPreview: null })
    expect(await h.select('SELECT COUNT(*) AS n FROM message_attachments')).toEqual([{ n: 0 }])
  })

  it('reads a bare row: type "text", status "sent", empty user ids as an empty list', async () => {
    await h.execute(
      "INSERT INTO messages (id, conversation_id, sender_id, type, status, created_at) VALUES (1, 1, 'u', 'odd', 'gone', 'x')",
    )
    await h.execute("INSERT INTO message_reactions (message_id, emoji, user_ids) VALUES (1, 'fire', '')")
    const [m] = await readMessageRows('SELECT * FROM messages', [])
    expect(m).toMatchObject({
      type: 'text',
      status: 'sent',
      reactions: [{ emoji: 'fire', count: 0, userIds: [] }],
    })
  })

  it('reads a page in the order of its query, each message with its own children', async () => {
    for (const id of [1, 2, 3]) {
      await saveMessageRow(
        message({
          id,
          attachments: [
            {
              id: 10 + id,
              mediaId: `m${id}`,
              type: 'image',
              fileName: '',
              fileSize: 0,
              mimeType: '',
              isVideoCircle: false,
            },
          ],
        }),
      )
    }
    const page = await readMessageRows(
      'SELECT * FROM messages WHERE conversation_id = ? ORDER BY id DESC',
      [1],
    )
    expect(page.map((m) => [m.id, m.attachments.map((a) => a.id)])).toEqual([
      [3, [13]],
      [2, [12]],
      [1, [11]],
    ])
  })

  it('deleting a conversation row takes its messages and their children with it', async () => {
    await saveMessageRow(message({ reactions: [{ emoji: 'fire', count: 1, userIds: [], self: false }] }))
    await deleteConversationRow(1)
    for (const t of ['messages', 'message_reactions'])
      expect(await h.select(`SELECT COUNT(*) AS n FROM ${t}`)).toEqual([{ n: 0 }])
  })
})
