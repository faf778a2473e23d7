import { beforeEach, describe, expect, it } from 'vitest'
import { getSignedMediaUrl, MediaApiError, uploadMedia } from '@/core/services/mediaApi'
import { control, requestCount, signIn } from './service'

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
  await control('faults', undefined, 'DELETE')
})

const file = (size: number) => new Blob([new Uint8Array(size).fill(7)], { type: 'application/octet-stream' })

describe('media', () => {
  // happy-dom sends no upload progress events; the percentages are checked with a scripted XHR in core/services
  it('uploads, signs the address once, and the address serves the bytes', async () => {
    await signIn('alice')
    const progress: number[] = []
    const up = await uploadMedia(file(256 * 1024), (p) => progress.push(p))
    expect(up.media_id).toBeTruthy()
    expect(up.file_size).toBe(256 * 1024)
    expect(
      progress.every(
        (p, i) => Number.isInteger(p) && p >= 0 && p <= 100 && (i === 0 || p >= progress[i - 1]),
      ),
    ).toBe(true)
    const signed = await getSignedMediaUrl(up.media_id)
    expect(signed.expiresAt).toBeGreaterThan(Date.now() + 3_000_000)
    expect(await getSignedMediaUrl(up.media_id)).toBe(signed) // reused from the cache
    expect(await requestCount('POST', '/api/v1/media/sign')).toBe(1)
    const res = await globalThis.fetch(signed.accessUrl)
    expect((await res.arrayBuffer()).byteLength).toBe(256 * 1024)
  })

  it('an upload on an expired token refreshes once and succeeds', async () => {
    await signIn('bob')
    await control('tokens/expire', { login: 'bob' })
    const up = await uploadMedia(file(1000))
    expect(up.media_id).toBeTruthy()
    expect(await requestCount('POST', '/v1/auth/refresh')).toBe(1)
  })

  it.each([
    [
      'an error body',
      { status: 413, body: { error: 'too_large', message: 'Файл слишком большой' } },
      413,
      'too_large',
      'Файл слишком большой',
    ],
    ['an empty body', { status: 500, text: '' }, 500, 'upload_failed', 'Failed to upload media'],
    ['a dropped connection', { drop: true }, 0, 'network_error', 'Network error during upload'],
  ])('fails on %s', async (_name, fault, status, code, message) => {
    await signIn('alice')
    await control('faults', { path: '/api/v1/media/upload', ...fault })
    const err = await uploadMedia(file(10)).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(MediaApiError)
    expect(err).toMatchObject({ status, code, message })
  })

  it('a 401 after a successful refresh is the caller\'s error; a refresh lost on the network is "Сессия истекла"', async () => {
    await signIn('alice')
    await control('faults', {
      path: '/api/v1/media/upload',
      status: 401,
      body: { error: 'unauthorized', message: 'снова 401' },
      times: 2,
    })
    const twice = await uploadMedia(file(10)).catch((e: unknown) => e)
    expect(twice).toMatchObject({ status: 401, code: 'unauthorized', message: 'снова 401' })

    await control('faults', { path: '/api/v1/media/upload', status: 401, body: { error: 'unauthorized' } })
    await control('faults', { path: '/v1/auth/refresh', drop: true })
    const tokens = [localStorage.getItem('auth_token'), localStorage.getItem('auth_refresh_token')]
    const lost = await uploadMedia(file(10)).catch((e: unknown) => e)
    expect(lost).toMatchObject({ status: 401, code: 'unauthorized', message: 'Сессия истекла' })
    expect([localStorage.getItem('auth_token'), localStorage.getItem('auth_refresh_token')]).toEqual(tokens)
  })

  it('an abort and a time-out fail with status 0', async () => {
    await signIn('alice')
    await control('faults', { path: '/api/v1/media/upload', hang: true, times: 2 })
    const ctl = new AbortController()
    const aborted = uploadMedia(file(10), undefined, { signal: ctl.signal }).catch((e: unknown) => e)
    setTimeout(() => ctl.abort(), 100)
    expect(await aborted).toMatchObject({ status: 0, code: 'aborted', message: 'Upload aborted' })
    const timedOut = await uploadMedia(file(10), undefined, { timeoutMs: 300 }).catch((e: unknown) => e)
    expect(timedOut).toMatchObject({ status: 0, code: 'timeout', message: 'Upload timed out' })
  })
})
