import { beforeEach, expect, it, vi } from 'vitest'

const cache = vi.hoisted(() => ({ clearLocalCache: vi.fn() }))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }))
vi.mock('@/core/auth/clearAuthState', () => cache)
vi.mock('@/core/toast', () => ({ toast: toasts }))

const { useCacheReset, CACHE_RESET_FAILED } = await import('./useCacheReset')

beforeEach(() => vi.clearAllMocks())

it('a failed step is said and the page stays; a complete wipe starts the page again, once', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  const reload = vi.fn()
  const reset = useCacheReset(reload)
  cache.clearLocalCache.mockRejectedValueOnce(new Error('local cache reset failed: contacts'))
  await reset.reset()
  expect(toasts.error).toHaveBeenCalledWith(CACHE_RESET_FAILED)
  expect(CACHE_RESET_FAILED).toBe('Не удалось сбросить кеш')
  expect([reload.mock.calls.length, reset.running.value]).toEqual([0, false])

  let finish!: () => void
  cache.clearLocalCache.mockReturnValueOnce(new Promise<void>((resolve) => (finish = resolve)))
  const first = reset.reset()
  await reset.reset() // a second click while the first runs
  finish()
  await first
  expect(cache.clearLocalCache).toHaveBeenCalledTimes(2)
  expect(reload).toHaveBeenCalledTimes(1)
  expect(toasts.error).toHaveBeenCalledTimes(1)
})
