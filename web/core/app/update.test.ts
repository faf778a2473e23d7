import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toast } from 'vue-sonner'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { UPDATER_PROGRESS_EVENT } from '../shell/updater'

async function fresh() {
  vi.resetModules()
  return (await import('./useAutoUpdate')).useAutoUpdate()
}

let fake: FakeBridge
beforeEach(() => {
  fake = installFakeBridge()
  fake.handle('plugin:updater|check', () => ({
    version: '1.2.0',
    currentVersion: '1.1.0',
    date: null,
    body: 'Новое',
  }))
  fake.handle('plugin:process|restart', () => null)
})
afterEach(() => {
  removeFakeBridge()
  toast.dismiss()
})

describe('useAutoUpdate', () => {
  it('outside the shell: nothing is asked', async () => {
    removeFakeBridge()
    const u = await fresh()
    await u.checkForUpdate()
    expect(u.state.status).toBe('idle')
    expect(fake.calls).toEqual([])
  })

  it('offers a newer version, installs it with progress and restarts', async () => {
    const seen: Array<[string, number | undefined]> = []
    fake.handle('plugin:updater|download_and_install', () => {
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Started', contentLength: 200 })
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 50 })
      seen.push([u.state.status, u.state.progress])
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 150 })
      seen.push([u.state.status, u.state.progress])
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Finished' })
      seen.push([u.state.status, u.state.progress])
    })
    const u = await fresh()
    await u.checkForUpdate()
    expect(u.state).toMatchObject({ status: 'available', version: '1.2.0', notes: 'Новое' })
    await u.installUpdate()
    expect(seen).toEqual([
      ['downloading', 25],
      ['downloading', 100],
      ['installing', 100],
    ])
    expect(u.state.status).toBe('done')
    expect(fake.calls.at(-1)?.command).toBe('plugin:process|restart')
  })

  it('without a content length the bar stays at 0 until the installation', async () => {
    fake.handle('plugin:updater|download_and_install', () => {
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Started' })
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 50 })
      expect(u.state.progress).toBe(0)
    })
    const u = await fresh()
    await u.checkForUpdate()
    await u.installUpdate()
    expect(u.state.status).toBe('done')
  })

  it('a refused package ends in "error" with the toast, and "Позже" only hides the offer', async () => {
    const err = vi.spyOn(toast, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('plugin:updater|download_and_install', () => {
      throw 'signature verification failed'
    })
    const u = await fresh()
    await u.checkForUpdate()
    u.dismiss()
    expect(u.state.status).toBe('idle')
    await u.installUpdate() // the kept update is still there
    expect(u.state).toMatchObject({ status: 'error', error: 'signature verification failed' })
    expect(err).toHaveBeenCalledWith('Не удалось установить обновление', {
      description: 'Попробуйте ещё раз позже.',
    })
  })

  it('a failed check shows its toast', async () => {
    const err = vi.spyOn(toast, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('plugin:updater|check', () => {
      throw 'network unreachable'
    })
    const u = await fresh()
    await u.checkForUpdate()
    expect(u.state.status).toBe('error')
    expect(err).toHaveBeenCalledWith('Не удалось проверить наличие обновлений', {
      description: 'Сервер обновлений недоступен. Попробуйте позже.',
    })
  })
})
