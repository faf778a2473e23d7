// In a file of its own: the local ids are read from the cache once per page life, and each test
// file starts with a fresh page.
import { afterEach, expect, it, vi } from 'vitest'
import { sendStickerMessage } from './threadSends'
import { getThread } from './threadStore'
import { ALICE, flush, msg, refuse, setUpThreads } from './threadTestKit'

afterEach(async () => {
  await flush()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

it('a new local message and attachment never take the ids of a failed message cached by an earlier page', async () => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(1_700_000_000_000)
  const kit = await setUpThreads()
  // an earlier page life, in another conversation: a failed sticker a counter from 1 would meet
  const earlier = {
    ...msg(1, { conversation_id: 2, sender_id: ALICE }),
    id: 8e15 + Date.now() + 1,
    status: 'failed' as const,
    attachments: [
      {
        id: -1,
        mediaId: 'old',
        type: 'sticker' as const,
        fileName: 'sticker.png',
        fileSize: 0,
        mimeType: 'image/png',
        isVideoCircle: false,
      },
    ],
  }
  await kit.cache(earlier)
  kit.route('POST /v1/chat/conversations/1/messages', () => refuse())

  await sendStickerMessage(1, 'new')
  const [local] = getThread(1)
  expect(local.id).toBeGreaterThan(earlier.id)
  expect(local.attachments[0].id).not.toBe(-1)
  expect(await kit.cachedIds(2)).toEqual([earlier.id])
  const attachments = await kit.db.select<{ id: number; message_id: number }>(
    'SELECT id, message_id FROM message_attachments ORDER BY message_id',
  )
  expect(attachments).toEqual([
    { id: -1, message_id: earlier.id },
    { id: local.attachments[0].id, message_id: local.id },
  ])
})
