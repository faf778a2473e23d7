import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type Prefs = typeof import('./microphonePrefs')

async function load(stored: Record<string, string> = {}): Promise<Prefs> {
  localStorage.clear()
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  vi.resetModules()
  return import('./microphonePrefs')
}

function fakeMedia(opts: { fail?: string; inputs?: string[] }) {
  const stops: number[] = []
  const media = {
    asks: 0,
    stops,
    getUserMedia: vi.fn(async () => {
      media.asks++
      if (opts.fail) throw Object.assign(new Error('no'), { name: opts.fail })
      return { getTracks: () => [{ stop: () => stops.push(1) }] }
    }),
    enumerateDevices: vi.fn(async () => [
      ...(opts.inputs ?? []).map((id) => ({
        kind: 'audioinput',
        deviceId: id,
        label: id === 'usb' ? '' : id,
      })),
      { kind: 'videoinput', deviceId: 'cam', label: 'cam' },
    ]),
  }
  vi.stubGlobal('navigator', { mediaDevices: media })
  return media
}

beforeEach(() => localStorage.clear())
afterEach(() => vi.unstubAllGlobals())

describe('microphone preferences in web storage', () => {
  it.each([
    ['0', false],
    ['true', false],
    ['1', true],
    ['', true],
  ])('a stored switch %j reads as %s', async (raw, on) => {
    const p = await load({
      kavro_desktop_rnnoise_v1: raw,
      kavro_desktop_echo_v1: raw,
      kavro_desktop_agc_v1: raw,
    })
    expect([p.isRnnoiseEnabled(), p.isEchoCancellationEnabled(), p.isAutoGainEnabled()]).toEqual([on, on, on])
  })

  it('reads the device from JSON, falls back to "default", and writes every change back', async () => {
    expect((await load({ kavro_desktop_microphone_v1: 'not json' })).getSelectedMicrophoneId()).toBe(
      'default',
    )
    expect(
      (await load({ kavro_desktop_microphone_v1: '{"selectedDeviceId":""}' })).getSelectedMicrophoneId(),
    ).toBe('default')
    const p = await load({ kavro_desktop_microphone_v1: '{"selectedDeviceId":"usb"}' })
    expect(p.getSelectedMicrophoneId()).toBe('usb')
    p.setSelectedMicrophoneDevice('')
    expect(localStorage.getItem('kavro_desktop_microphone_v1')).toBe('{"selectedDeviceId":"default"}')
    p.setEchoCancellationEnabled(false)
    expect(localStorage.getItem('kavro_desktop_echo_v1')).toBe('0')
    expect(p.useMicrophonePrefs().echoCancellationEnabled.value).toBe(false)
  })
})

describe('refreshMicrophones', () => {
  it('lists audio inputs once granted, asks only once, and drops an unplugged selection', async () => {
    const p = await load({ kavro_desktop_microphone_v1: '{"selectedDeviceId":"gone"}' })
    const media = fakeMedia({ inputs: ['default', 'usb'] })
    const list = await p.refreshMicrophones()
    expect(list).toEqual([
      { deviceId: 'default', label: 'default' },
      { deviceId: 'usb', label: 'Микрофон' },
    ])
    expect(media.stops).toHaveLength(1) // the permission probe's track is stopped at once
    expect(p.getSelectedMicrophoneId()).toBe('default')
    p.setSelectedMicrophoneDevice('usb')
    await p.refreshMicrophones()
    expect(media.asks).toBe(1)
    expect(p.getSelectedMicrophoneId()).toBe('usb')
    expect(p.useMicrophonePrefs().loadingDevices.value).toBe(false)
  })

  it.each([
    ['NotAllowedError', 'denied'],
    // No microphone at all is not a refusal: the settings say to plug one in.
    ['NotFoundError', 'missing'],
    ['AbortError', 'prompt'],
  ])('a refusal %s gives "%s", no devices, and is asked again next time', async (name, state) => {
    const p = await load()
    const media = fakeMedia({ fail: name, inputs: ['default'] })
    expect(await p.refreshMicrophones()).toEqual([])
    await p.refreshMicrophones()
    expect(p.useMicrophonePrefs().permission.value).toBe(state)
    expect(media.asks).toBe(2)
    expect(media.enumerateDevices).not.toHaveBeenCalled()
  })

  it('without device enumeration the permission is "unsupported"', async () => {
    const p = await load()
    vi.stubGlobal('navigator', {})
    expect(await p.refreshMicrophones()).toEqual([])
    expect(p.useMicrophonePrefs().permission.value).toBe('unsupported')
  })
})
