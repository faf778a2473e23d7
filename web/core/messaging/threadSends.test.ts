import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSignedMediaUrl, MediaApiError, uploadMedia, type MediaUploadResult } from '../services/mediaApi'
import { getCachedMediaUrl } from '../media/mediaCache'
import { deleteMessage } from './threadActions'
import { isLocalMessageId, type ChatMessage } from './models'
import { stickerRecents } from './stickerRecents'
import {
  canResend,
  onSendRefused,
  resendMessage,
  SEND_MEDIA_FAILED,
  SEND_TEXT_FAILED,
  sendMediaMessage,
  sendStickerMessage,
  sendTextMessage,
  sendVoiceMessage,
} from './threadSends'
import { applyMessageCreated, applyMessageDeleted, getStatus, getThread } from './threadStore'
import { playVoice, registerVoice, unregisterVoice, voiceEnded } from './voicePlayback'
import { ALICE, flush, held, json, rec, refuse, setUpThreads, type Kit } from './threadTestKit'
import { useUploadProgress } from './uploadProgress'

vi.mock('../services/mediaApi', async (original) => ({
  ...(await original<typeof import('../services/mediaApi')>()),
  uploadMedia: vi.fn(),
  getSignedMediaUrl: vi.fn(async () => ({ accessUrl: 'http://media/x', expiresAt: Date.now() + 3_600_000 })),
}))
vi.mock('../media/mediaCache', () => ({
  getCachedMediaUrl: vi.fn(async (id: string) => `http://media/${id}`),
}))
vi.mock('./pixelSize', () => ({
  readPixelSize: vi.fn(async (file: Blob) =>
    file.type.startsWith('image/') ? { width: 640, height: 480 } : null,
  ),
}))

let kit: Kit
const SEND = 'POST /v1/chat/conversations/1/messages'
const upload = vi.mocked(uploadMedia)

/** The service saves what it is sent, as message `id`, echoing the client message id. */
const saved = (id: number) => (req: { body: unknown }) => {
  const b = req.body as Record<string, unknown>
  return json(
    { data: rec(id, { sender_id: ALICE, ...b, attachments: savedAttachments(b.attachments) }) },
    201,
  )
}

function savedAttachments(list: unknown) {
  return Array.isArray(list) ? list.map((a, i) => ({ id: 900 + i, ...a })) : []
}

const own = (id: number, fields: Record<string, unknown> = {}) => rec(id, { sender_id: ALICE, ...fields })
const thread = () => getThread(1)
const statuses = () => thread().map((m) => [m.content, m.status])
const sentBodies = () =>
  kit.requests.filter((r) => r.key === SEND).map((r) => r.body as Record<string, unknown>)

beforeEach(async () => {
  kit = await setUpThreads()
  upload.mockReset()
})

afterEach(async () => {
  await flush() // answers still on their way land in this test's service
  vi.unstubAllGlobals()
})

describe('text', () => {
  it('shows a sending message at once and in the cache, then the saved one in its place', async () => {
    const answer = held()
    kit.route(SEND, () => answer.promise)
    const sending = sendTextMessage(1, '  привет  ', 7)
    await flush()
    const [local] = thread()
    expect(local).toMatchObject({ content: 'привет', status: 'sending', senderId: ALICE, replyTo: { id: 7 } })
    expect(isLocalMessageId(local.id)).toBe(true)
    expect(await kit.cachedIds()).toEqual([local.id])
    expect(Object.keys(sentBodies()[0])).toEqual([
      'body',
      'client_message_id',
      'type',
      'attachments',
      'reply_to_message_id',
    ])
    expect(sentBodies()[0]).toMatchObject({
      body: 'привет',
      client_message_id: local.clientMessageId,
      type: 'text',
    })

    answer.release(saved(42)(kit.requests.at(-1)!) as Response)
    expect(await sending).toBe(true)
    expect(thread().map((m) => [m.id, m.status, m.clientMessageId])).toEqual([
      [42, 'sent', local.clientMessageId],
    ])
    expect(await kit.cachedIds()).toEqual([42])
  })

  it('sends nothing for a text of spaces, and leaves out a reply target of 0', async () => {
    kit.route(SEND, saved(5))
    expect(await sendTextMessage(1, '   ')).toBe(false)
    expect(kit.requests).toHaveLength(0)
    await sendTextMessage(1, 'x', 0)
    expect(sentBodies()[0]).not.toHaveProperty('reply_to_message_id')
  })

  it.each([
    ['a service that fails', () => refuse('Сервис недоступен', 503)],
    ['an answer that is no message', () => json({ data: { ok: true } })],
    ['a lost connection', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])(
    'after %s the message stays failed, also in the cache, and a resend replaces it',
    async (_name, failure) => {
      kit.route(SEND, failure as () => Promise<Response>)
      expect(await sendTextMessage(1, 'привет')).toBe(false)
      const [failed] = thread()
      expect(failed.status).toBe('failed')
      expect(getStatus(1).error).toBe(SEND_TEXT_FAILED)
      const [row] = await kit.db.select<{ status: string }>('SELECT status FROM messages WHERE id = ?', [
        failed.id,
      ])
      expect(row.status).toBe('failed')

      kit.route(SEND, saved(50))
      expect(await resendMessage(1, failed.id)).toBe(true)
      // the same client message id: a first attempt that did reach the service is not saved twice
      expect(sentBodies().at(-1)!.client_message_id).toBe(failed.clientMessageId)
      expect(thread().map((m) => [m.id, m.status])).toEqual([[50, 'sent']])
      expect(await kit.cachedIds()).toEqual([50])
      expect(getStatus(1).error).toBeNull()
    },
  )

  it.each([
    [
      'a right the sender lacks',
      403,
      'Недостаточно прав, чтобы писать сюда',
      'Недостаточно прав, чтобы писать сюда',
    ],
    ['a conversation that is gone', 404, 'Беседа не найдена', 'Беседа не найдена'],
    ['a refusal worded in English', 403, 'Forbidden', 'Недостаточно прав'],
  ])(
    'a send refused for %s keeps the reason, offers no resend and is told of',
    async (_name, status, message, reason) => {
      const told: Array<[number, string]> = []
      const stop = onSendRefused((id, why) => told.push([id, why]))
      kit.route(SEND, () => refuse(message, status))
      expect(await sendTextMessage(1, 'привет')).toBe(false)
      const [failed] = thread()
      expect(failed).toMatchObject({ status: 'failed', refusal: reason })
      expect(getStatus(1).error).toBe(reason)
      expect(canResend(failed)).toBe(false)
      expect(await resendMessage(1, failed.id)).toBe(false)
      expect(kit.count(SEND)).toBe(1)
      expect(told).toEqual([[1, reason]])
      stop()
    },
  )

  it('a cache that cannot store the message rejects the send before anything is shown', async () => {
    kit.route(SEND, saved(5))
    await kit.db.execute('DROP TABLE message_reactions')
    await expect(sendTextMessage(1, 'x')).rejects.toThrow()
    expect(thread()).toEqual([])
    expect(kit.count(SEND)).toBe(0)
  })
})

describe('echo matching', () => {
  async function twoSends(text: string) {
    const answers = [held(), held()]
    let n = 0
    kit.route(SEND, () => answers[n++].promise)
    const sends = [sendTextMessage(1, text), sendTextMessage(1, text)]
    await flush()
    const locals = thread().slice()
    expect(locals).toHaveLength(2)
    return { answers, sends, locals }
  }

  it('the echo of one of two equal texts replaces only that one; the other waits for its own', async () => {
    const { answers, sends, locals } = await twoSends('ok')
    await applyMessageCreated(own(10, { body: 'ok', client_message_id: locals[0].clientMessageId }))
    expect(thread().map((m) => [m.id, m.status])).toEqual([
      [10, 'sent'],
      [locals[1].id, 'sending'],
    ])
    // an echo without a client id takes at most one local copy of equal content
    await applyMessageCreated(own(11, { body: 'ok' }))
    expect(thread().map((m) => m.id)).toEqual([10, 11])

    answers[0].release(json({ data: own(10, { body: 'ok', client_message_id: locals[0].clientMessageId }) }))
    answers[1].release(json({ data: own(11, { body: 'ok', client_message_id: locals[1].clientMessageId }) }))
    expect(await Promise.all(sends)).toEqual([true, true])
    expect(thread().map((m) => [m.id, m.clientMessageId])).toEqual([
      [10, locals[0].clientMessageId],
      [11, locals[1].clientMessageId],
    ])
    expect(await kit.cachedIds()).toEqual([10, 11])
  })

  it.each(['echo first', 'answer first'])(
    '%s: exactly one saved message carries the client id',
    async (order) => {
      const answer = held()
      kit.route(SEND, () => answer.promise)
      const sending = sendTextMessage(1, 'hi')
      await flush()
      const cmid = thread()[0].clientMessageId
      const record = own(20, { body: 'hi', client_message_id: cmid })
      if (order === 'echo first') {
        await applyMessageCreated(record)
        answer.release(json({ data: record }))
        await sending
      } else {
        answer.release(json(record))
        await sending
        await applyMessageCreated(record)
      }
      expect(thread().map((m) => [m.id, m.clientMessageId])).toEqual([[20, cmid]])
      expect(await kit.cachedIds()).toEqual([20])
    },
  )

  it('a send whose answer is lost after its echo arrived is not turned into a failed copy', async () => {
    const answer = held()
    kit.route(SEND, () => answer.promise)
    const sending = sendTextMessage(1, 'hi')
    await flush()
    await applyMessageCreated(own(30, { body: 'hi', client_message_id: thread()[0].clientMessageId }))
    answer.fail(new TypeError('Failed to fetch'))
    expect(await sending).toBe(true)
    expect(statuses()).toEqual([['hi', 'sent']])
    expect(await kit.cachedIds()).toEqual([30])
  })
})

describe('media, voice and stickers', () => {
  const answerFor = (file: Blob, id: string): MediaUploadResult => ({
    media_id: id,
    media_type: file.type.split('/')[0] === 'image' ? 'image' : 'file',
    mime_type: file.type,
    file_size: file.size,
    width: null,
    height: null,
  })

  it('uploads every file at once with progress, sends the answers and keeps the local pictures', async () => {
    const files = [
      new File(['aaaa'], 'a.png', { type: 'image/png' }),
      new File(['bb'], 'b.pdf', { type: 'application/pdf' }),
    ]
    const uploads = files.map(() => held<MediaUploadResult>())
    const progress: Array<(p: number) => void> = []
    upload.mockImplementation((_f, onProgress) => {
      progress.push(onProgress!)
      return uploads[progress.length - 1].promise
    })
    kit.route(SEND, saved(60))
    const registry = useUploadProgress()
    const sending = sendMediaMessage(1, files, ' подпись ')
    await flush()
    const [local] = thread()
    expect(local).toMatchObject({ type: 'image', content: 'подпись', status: 'sending' })
    expect(local.attachments.map((a) => [a.type, a.width, a.height, a.uploadStatus, a.id < 0])).toEqual([
      ['image', 640, 480, 'uploading', true],
      ['file', undefined, undefined, 'uploading', true],
    ])
    expect(local.attachments[0].localUrl).toMatch(/^blob:/)
    expect(upload).toHaveBeenCalledTimes(2) // both started before either finished
    progress[1](40)
    expect(registry.getEntry(local.clientMessageId!, 1)).toMatchObject({ progress: 40, status: 'uploading' })

    uploads[1].release(answerFor(files[1], 'mb'))
    uploads[0].release(answerFor(files[0], 'ma'))
    expect(await sending).toBe(true)
    expect(sentBodies()[0]).toMatchObject({
      body: 'подпись',
      type: 'image',
      attachments: [
        { media_id: 'ma', type: 'image', file_name: 'a.png', mime_type: 'image/png', file_size: 4 },
        { media_id: 'mb', type: 'file', file_name: 'b.pdf' },
      ],
    })
    expect(
      vi
        .mocked(getSignedMediaUrl)
        .mock.calls.slice(0, 2)
        .map((c) => c[0]),
    ).toEqual(['ma', 'mb'])
    const [message] = thread()
    expect(message.id).toBe(60)
    expect(message.attachments[0]).toMatchObject({
      mediaId: 'ma',
      localUrl: local.attachments[0].localUrl,
      width: 640,
    })
    expect(registry.getGroup(local.clientMessageId!)).toBeUndefined()
  })

  it('one failing upload fails the whole message; a resend uploads the held files again', async () => {
    const files = [
      new File(['a'], 'a.png', { type: 'image/png' }),
      new File(['b'], 'b.png', { type: 'image/png' }),
    ]
    upload.mockImplementation(async (f) =>
      (f as File).name === 'b.png'
        ? Promise.reject(new MediaApiError(0, 'network_error', 'x'))
        : answerFor(f, 'ma'),
    )
    kit.route(SEND, saved(61))
    expect(await sendMediaMessage(1, files, '')).toBe(false)
    const [failed] = thread()
    expect(failed).toMatchObject({ status: 'failed', content: null })
    expect(getStatus(1).error).toBe(SEND_MEDIA_FAILED)
    expect(kit.count(SEND)).toBe(0)
    expect(useUploadProgress().getGroup(failed.clientMessageId!)).toBeUndefined()

    upload.mockImplementation(async (f) => answerFor(f, (f as File).name))
    expect(await resendMessage(1, failed.id)).toBe(true)
    expect(thread().map((m) => [m.id, m.attachments.map((a) => a.mediaId)])).toEqual([
      [61, ['a.png', 'b.png']],
    ])
  })

  it('a voice message is uploaded as voice.webm and sent with the normalised type', async () => {
    upload.mockImplementation(async (f) => ({
      ...answerFor(f, 'mv'),
      mime_type: 'audio/webm;codecs=opus',
      file_size: 3,
    }))
    kit.route(SEND, saved(62))
    const blob = new Blob(['abc'], { type: 'audio/webm;codecs=opus' })
    expect(await sendVoiceMessage(1, blob, 4.5, 'AAEC', 'audio/webm;codecs=opus')).toBe(true)
    const file = upload.mock.calls[0][0] as File
    expect([file.name, file.type]).toEqual(['voice.webm', 'audio/webm;codecs=opus'])
    expect(sentBodies()[0]).toEqual({
      body: '',
      client_message_id: expect.any(String),
      type: 'voice',
      duration_seconds: 4.5,
      waveform_peaks: 'AAEC',
      mime_type: 'audio/webm',
      attachments: [
        {
          media_id: 'mv',
          type: 'audio',
          file_name: 'voice.webm',
          mime_type: 'audio/webm',
          file_size: 3,
          duration_seconds: 4.5,
        },
      ],
    })
  })

  it('a sticker is remembered first, sent without upload, and a failed one can be sent again', async () => {
    kit.route(SEND, () => refuse())
    expect(await sendStickerMessage(1, 'st-1', 128, 96, 3)).toBe(false)
    expect(stickerRecents.value[0]).toBe('st-1')
    expect(sentBodies()[0]).toEqual({
      body: '',
      client_message_id: expect.any(String),
      type: 'sticker',
      attachments: [
        {
          media_id: 'st-1',
          type: 'sticker',
          file_name: 'sticker.png',
          mime_type: 'image/png',
          width: 128,
          height: 96,
        },
      ],
      reply_to_message_id: 3,
    })
    kit.route(SEND, saved(63))
    expect(await resendMessage(1, thread()[0].id)).toBe(true)
    expect(sentBodies()[1]).toMatchObject({ attachments: [{ media_id: 'st-1' }], reply_to_message_id: 3 })
    expect(upload).not.toHaveBeenCalled()
  })
})

describe('object URLs of sent media', () => {
  const picture = () => new File(['aaaa'], 'a.png', { type: 'image/png' })
  const answer = (id: string, type = 'image') => ({
    media_id: id,
    media_type: type,
    mime_type: type === 'image' ? 'image/png' : 'audio/webm',
    file_size: 4,
  })
  let revoked: string[]
  beforeEach(() => {
    revoked = []
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
  })

  it('a sent picture shows from its file until the service’s copy is at hand, then lets the file go', async () => {
    const fetched = held<string>()
    vi.mocked(getCachedMediaUrl).mockImplementationOnce(() => fetched.promise)
    upload.mockImplementation(async () => answer('ma'))
    kit.route(SEND, saved(80))
    expect(await sendMediaMessage(1, [picture()])).toBe(true)
    const url = thread()[0].attachments[0].localUrl!
    expect(url).toMatch(/^blob:/)
    await flush()
    expect(revoked).toEqual([])
    fetched.release('http://media/ma-thumb')
    await flush()
    expect(vi.mocked(getCachedMediaUrl)).toHaveBeenCalledWith('ma', 'thumbnail')
    expect(thread()[0].attachments[0].localUrl).toBeUndefined()
    expect(revoked).toEqual([url])
  })

  it('a sent recording keeps its file while it plays', async () => {
    const signed = held<{ accessUrl: string; expiresAt: number }>()
    vi.mocked(getSignedMediaUrl).mockImplementationOnce(() => signed.promise)
    upload.mockImplementation(async () => answer('mv', 'audio'))
    kit.route(SEND, saved(81))
    expect(await sendVoiceMessage(1, new Blob(['abc'], { type: 'audio/webm' }), 2, null, 'audio/webm')).toBe(
      true,
    )
    registerVoice({ messageId: 81, createdAt: '', controller: { play: async () => {}, pause: () => {} } })
    playVoice(81)
    signed.release({ accessUrl: 'http://media/mv', expiresAt: Date.now() + 60_000 })
    await flush()
    expect(revoked).toEqual([])
    expect(thread()[0].attachments[0].localUrl).toMatch(/^blob:/)
    voiceEnded(81)
    await flush()
    expect(thread()[0].attachments[0].localUrl).toBeUndefined()
    expect(revoked).toHaveLength(1)
    unregisterVoice(81)
  })

  it('a failed media message deleted by its sender lets its file go; so does a message deleted or cleared by the service', async () => {
    upload.mockImplementation(async () => Promise.reject(new MediaApiError(0, 'network_error', 'x')))
    expect(await sendMediaMessage(1, [picture()])).toBe(false)
    const failed = thread()[0]
    expect(canResend(failed)).toBe(true)
    await deleteMessage(1, failed.id)
    expect(revoked).toEqual([failed.attachments[0].localUrl])
    // the held file is gone with it: nothing is left to send again
    expect(canResend(failed)).toBe(false)

    const sentOne = async (id: number) => {
      vi.mocked(getCachedMediaUrl).mockImplementationOnce(() => new Promise(() => {}))
      upload.mockImplementation(async () => answer(`m${id}`))
      kit.route(SEND, saved(id))
      await sendMediaMessage(1, [picture()])
      return thread().find((m) => m.id === id)!.attachments[0].localUrl!
    }
    const a = await sentOne(82)
    await applyMessageDeleted(1, 82)
    expect(revoked).toContain(a)
    const b = await sentOne(83)
    await applyMessageDeleted(1, 0)
    expect(revoked).toContain(b)
  })
})

describe('resend', () => {
  it('refuses what it cannot send again: a saved message, or media whose files this page no longer holds', async () => {
    kit.route('GET /v1/chat/conversations/1/messages', () => json({ data: [] }))
    const cachedFailed: ChatMessage = {
      ...(await applyMessageCreated(own(70)))!,
      id: 8e15 + 1,
      type: 'image',
      content: null,
      status: 'failed',
    }
    await kit.cache(cachedFailed)
    const { putMessage } = await import('./threadStore')
    putMessage(1, cachedFailed)
    expect(await resendMessage(1, 70)).toBe(false)
    expect(await resendMessage(1, cachedFailed.id)).toBe(false)
    expect(kit.count(SEND)).toBe(0)
  })
})
