import { beforeEach, describe, expect, it, vi } from 'vitest'
import { normalizeAudioMime } from './audioMime'
import { makeLocalMessageId, nextLocalAttachmentId, noteCachedLocalIds } from './localIds'
import { LOCAL_MESSAGE_ID_BASE } from './models'

describe('normalizeAudioMime', () => {
  it.each([
    ['audio/webm;codecs=opus', 'audio/webm'],
    [' Audio/OGG ', 'audio/ogg'],
    ['audio/x-m4a', 'audio/mp4'],
    ['audio/wave', 'audio/wav'],
    ['audio/x-wav', 'audio/wav'],
    ['audio/x-matroska', 'audio/webm'],
    ['audio/mp3', 'audio/mpeg'],
    ['audio/opus', 'audio/ogg'],
    ['audio/aac', 'audio/aac'],
    ['video/webm', 'audio/webm'],
    ['', 'audio/webm'],
  ])('%s → %s', (mime, out) => {
    expect(normalizeAudioMime(mime)).toBe(out)
  })
})

describe('local ids', () => {
  it('stay unique when the clock stands still and across a page load with cached local rows', () => {
    vi.useFakeTimers()
    vi.setSystemTime(1_700_000_000_000)
    const ids = Array.from({ length: 5 }, makeLocalMessageId)
    const attachments = Array.from({ length: 5 }, nextLocalAttachmentId)
    expect(new Set(ids).size).toBe(5)
    expect(ids.every((id) => id >= LOCAL_MESSAGE_ID_BASE && Number.isSafeInteger(id))).toBe(true)
    expect(new Set(attachments).size).toBe(5)
    expect(attachments.every((id) => id < 0 && Number.isSafeInteger(id))).toBe(true)

    // The cache holds local rows issued ahead of the clock (a burst in an earlier page life).
    const cachedMessage = LOCAL_MESSAGE_ID_BASE + Date.now() + 10_000
    const cachedAttachment = -Date.now() * 1000 - 10_000
    noteCachedLocalIds(cachedMessage, cachedAttachment)
    expect(makeLocalMessageId()).toBeGreaterThan(cachedMessage)
    expect(nextLocalAttachmentId()).toBeLessThan(cachedAttachment)
    // ids that are not local move nothing
    noteCachedLocalIds(5, 7)
    expect(makeLocalMessageId()).toBeGreaterThan(cachedMessage)
    vi.useRealTimers()
  })
})

describe('sticker recents', () => {
  beforeEach(() => {
    localStorage.clear()
    vi.resetModules()
  })

  it('reads only texts, at most ten, and ignores what does not parse', async () => {
    localStorage.setItem('kavronet-sticker-recents-v1', JSON.stringify([1, 'a', null, ...'bcdefghijklm']))
    expect((await import('./stickerRecents')).stickerRecents.value).toEqual([...'abcdefghij'])
    vi.resetModules()
    localStorage.setItem('kavronet-sticker-recents-v1', '{not json')
    expect((await import('./stickerRecents')).stickerRecents.value).toEqual([])
    vi.resetModules()
    localStorage.setItem('kavronet-sticker-recents-v1', '{"a":1}')
    expect((await import('./stickerRecents')).stickerRecents.value).toEqual([])
  })

  it('puts the used id first, once, keeps ten, and stores the list', async () => {
    const { recordStickerUse, stickerRecents } = await import('./stickerRecents')
    for (const id of 'abcdefghijk') recordStickerUse(id)
    recordStickerUse('e')
    recordStickerUse('')
    expect(stickerRecents.value).toEqual([...'ekjihgfdcb'])
    expect(JSON.parse(localStorage.getItem('kavronet-sticker-recents-v1')!)).toEqual(stickerRecents.value)
    // a full storage keeps the list in memory
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    recordStickerUse('z')
    expect(stickerRecents.value[0]).toBe('z')
  })

  it('is emptied at sign-out', async () => {
    const { recordStickerUse, stickerRecents } = await import('./stickerRecents')
    const resets = await import('../session/sessionReset')
    recordStickerUse('a')
    await resets.runSessionResets()
    expect(stickerRecents.value).toEqual([])
  })
})

describe('upload progress', () => {
  it('tracks each file of a message, replacing the map on every change', async () => {
    vi.resetModules()
    const { useUploadProgress } = await import('./uploadProgress')
    const { runSessionResets } = await import('../session/sessionReset')
    const up = useUploadProgress()
    const file = (name: string) => ({
      fileName: name,
      fileSize: 3,
      mimeType: 'image/png',
      localUrl: 'blob:' + name,
    })
    up.register('c1', [file('a'), file('b')])
    const before = up.entries.value
    up.updateProgress('c1', 1, 40)
    expect(up.entries.value).not.toBe(before)
    expect(up.getEntry('c1', 1)).toMatchObject({ fileIndex: 1, progress: 40, status: 'uploading' })
    up.markDone('c1', 0, {
      media_id: 'm1',
      media_type: 'image',
      mime_type: 'image/png',
      file_size: 3,
      width: 4,
      height: null,
    })
    expect(up.getEntry('c1', 0)).toMatchObject({
      progress: 100,
      status: 'done',
      mediaId: 'm1',
      mediaType: 'image',
      width: 4,
    })
    expect(up.getEntry('c1', 0)).not.toHaveProperty('height')
    up.markFailed('c1', 1, 'boom')
    expect(up.getEntry('c1', 1)).toMatchObject({ status: 'failed', error: 'boom' })
    up.markAllDone('c1')
    expect(up.getGroup('c1')!.map((e) => [e.status, e.progress])).toEqual([
      ['done', 100],
      ['done', 100],
    ])

    // unknown messages and indexes change nothing
    const same = up.entries.value
    up.updateProgress('nope', 0, 5)
    up.updateProgress('c1', 9, 5)
    up.markFailed('c1', 2, 'x')
    up.cleanup('nope')
    expect(up.entries.value).toBe(same)

    up.cleanup('c1')
    expect(up.getGroup('c1')).toBeUndefined()
    up.register('c2', [file('x')])
    await runSessionResets()
    expect(up.entries.value.size).toBe(0)
  })
})
