import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { UPDATER_PROGRESS_EVENT } from '../shell/updater'
import ConnectivityBanner from './ConnectivityBanner.vue'
import { connectivityState } from './connectivity'

afterEach(() => {
  removeFakeBridge()
  document.body.innerHTML = ''
  connectivityState.value = 'ok'
})

describe('AutoUpdateDialog', () => {
  it('offers the version, then shows the progress while installing', async () => {
    vi.resetModules()
    const fake = installFakeBridge()
    fake.handle('plugin:updater|check', () => ({
      version: '2.0.0',
      currentVersion: '1.0.0',
      date: null,
      body: 'Исправления',
    }))
    let finish!: () => void
    fake.handle('plugin:updater|download_and_install', () => {
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Started', contentLength: 100 })
      fake.deliver(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 40 })
      return new Promise<void>((r) => (finish = r))
    })
    fake.handle('plugin:process|restart', () => null)
    const { default: AutoUpdateDialog } = await import('./AutoUpdateDialog.vue')
    mount(AutoUpdateDialog, { attachTo: document.body })
    await flushPromises()
    await nextTick()
    expect(document.body.textContent).toContain('Доступно обновление')
    expect(document.body.querySelector('[data-testid="update-offer"] b')?.textContent).toBe('2.0.0')
    expect(document.body.textContent).toContain('Исправления')
    const install = [...document.body.querySelectorAll('button')].find((b) =>
      b.textContent?.includes('Установить'),
    )
    install!.click()
    await flushPromises()
    await nextTick()
    expect(document.body.textContent).toContain('Установка обновления')
    expect(document.body.querySelector('[data-testid="update-progress"]')?.textContent).toContain('40')
    finish()
    await flushPromises()
    expect(fake.calls.at(-1)?.command).toBe('plugin:process|restart')
  })
})

describe('ConnectivityBanner', () => {
  it.each([
    ['no_network', 'Нет доступа к интернету. Проверьте соединение.'],
    ['vpn', 'Похоже, используется VPN — наш сервис недоступен при активном VPN. Отключите его.'],
    ['service_down', 'Сервис временно недоступен.'],
  ] as const)('%s shows its text', async (state, text) => {
    const w = mount(ConnectivityBanner)
    expect(w.find('[data-testid="connectivity-banner"]').exists()).toBe(false)
    connectivityState.value = state
    await nextTick()
    expect(w.text()).toContain(text)
  })

  it('the restart button restarts inside the shell, disables itself, and reloads elsewhere', async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:process|restart', () => new Promise(() => {}))
    connectivityState.value = 'service_down'
    const w = mount(ConnectivityBanner)
    await w.find('button').trigger('click')
    expect(fake.calls.map((c) => c.command)).toEqual(['plugin:process|restart'])
    expect(w.find('button').attributes('disabled')).toBeDefined()

    removeFakeBridge()
    const reload = vi.fn()
    vi.stubGlobal('location', { ...window.location, reload })
    const w2 = mount(ConnectivityBanner)
    await w2.find('button').trigger('click')
    expect(reload).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })
})
