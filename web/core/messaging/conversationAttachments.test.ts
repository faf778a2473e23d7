import { afterEach, expect, it, vi } from 'vitest'
import { fetchConversationAttachments } from './conversationAttachments'

afterEach(() => vi.unstubAllGlobals())

it('asks with kind, limit and cursor, and keeps only complete items', async () => {
  const urls: string[] = []
  vi.stubGlobal('fetch', async (url: string) => {
    urls.push(url)
    return new Response(
      JSON.stringify({
        data: [
          { id: 1, message_id: 10, media_id: 'm1', type: 'image', width: 4, height: 3, file_name: 'a.png' },
          { id: 2, message_id: 11, media_id: 'm2', type: 'gif', duration_seconds: 2, created_at: 'x' },
          { id: 0, message_id: 11, media_id: 'm3' },
          { id: 3, message_id: 11, media_id: '' },
          { id: 4, media_id: 'm4' },
          null,
        ],
        meta: { next_cursor: 'c2' },
      }),
    )
  })
  const page = await fetchConversationAttachments(5, 'media & more', 'c1')
  expect(new URL(urls[0]!).pathname).toBe('/api/v1/chat/conversations/5/attachments')
  expect(Object.fromEntries(new URL(urls[0]!).searchParams)).toEqual({
    kind: 'media & more',
    limit: '30',
    cursor: 'c1',
  })
  expect(page).toEqual({
    items: [
      {
        id: 1,
        messageId: 10,
        mediaId: 'm1',
        type: 'image',
        fileName: 'a.png',
        fileSize: 0,
        mimeType: '',
        width: 4,
        height: 3,
      },
      {
        id: 2,
        messageId: 11,
        mediaId: 'm2',
        type: 'file',
        fileName: '',
        fileSize: 0,
        mimeType: '',
        durationSeconds: 2,
        createdAt: 'x',
      },
    ],
    nextCursor: 'c2',
  })

  vi.stubGlobal('fetch', async (url: string) => {
    urls.push(url)
    return new Response(JSON.stringify({ data: 'nope' }))
  })
  expect(await fetchConversationAttachments(5, 'files', null, 10)).toEqual({ items: [], nextCursor: null })
  expect(new URL(urls[1]!).searchParams.has('cursor')).toBe(false)
})
