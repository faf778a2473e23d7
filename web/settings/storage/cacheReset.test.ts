import { beforeEach, expect, it, vi } from 'vitest'

const cache = vi.hoisted(() => ({ clearLocalCache: vi.fn() }))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/auth/clearAuthState', async (original) => ({
  ...(await original<typeof import('@/core/auth/clearAuthState')>()),
  ...cache,
}))
vi.mock('@/core/toast', () => ({ toast: toasts }))

const { LocalCacheResetError } = await import('@/core/auth/clearAuthState')
const { showNoticeFromBeforeReload } = await import('@/core/app/reloadNotice')
const { useCacheReset } = await import('./useCacheReset')

beforeEach(() => {
  vi.clearAllMocks()
  sessionStorage.clear()
})

const LEFT = 'Кеш сброшен не полностью: не удалось удалить'
const AGAIN = 'Попробуйте сбросить кеш ещё раз позже.'

it('whatever step fails, the page starts again, and the next page names what is left on disk', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  const cases: [string, unknown, string | null][] = [
    ['complete', null, null],
    ['a store only: the new page has it empty', new LocalCacheResetError(['contacts'], [], false), null],
    ['a media file', new LocalCacheResetError([], [], true), `${LEFT} файлы медиа. ${AGAIN}`],
    [
      'the database held by another writer',
      new LocalCacheResetError([], ['messages', 'conversations'], false),
      `${LEFT} сообщения и беседы из локальной базы. ${AGAIN}`,
    ],
    [
      'both',
      new LocalCacheResetError(['users'], ['messages'], true),
      `${LEFT} сообщения и беседы из локальной базы и файлы медиа. ${AGAIN}`,
    ],
    ['something unforeseen', new Error('boom'), `Кеш сброшен не полностью. ${AGAIN}`],
  ]
  for (const [what, failure, notice] of cases) {
    toasts.error.mockClear()
    const reload = vi.fn()
    const reset = useCacheReset(reload)
    if (failure) cache.clearLocalCache.mockRejectedValueOnce(failure)
    else cache.clearLocalCache.mockResolvedValueOnce(undefined)
    await reset.reset()
    expect(reload, what).toHaveBeenCalledTimes(1)
    expect(toasts.error, `${what}: nothing said before the reload`).not.toHaveBeenCalled()
    // The next page load.
    showNoticeFromBeforeReload()
    showNoticeFromBeforeReload()
    expect(
      toasts.error.mock.calls.map((c) => c[0]),
      what,
    ).toEqual(notice ? [notice] : [])
  }
})

it('a second click while the reset runs starts nothing more', async () => {
  const reload = vi.fn()
  const reset = useCacheReset(reload)
  let finish!: () => void
  cache.clearLocalCache.mockReturnValueOnce(new Promise<void>((resolve) => (finish = resolve)))
  const first = reset.reset()
  await reset.reset()
  expect(reset.running.value).toBe(true)
  finish()
  await first
  expect(cache.clearLocalCache).toHaveBeenCalledTimes(1)
  expect(reload).toHaveBeenCalledTimes(1)
})
