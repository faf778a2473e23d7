import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import {
  __resetHotkeyEngineForTests,
  acceleratorFromKeyEvent,
  getHotkeyAccelerator,
  HOTKEYS_STORAGE_KEY,
  registerHotkeys,
  resetHotkeyAccelerators,
  setHotkeyAccelerator,
  setHotkeyHandlers,
  setHotkeysSuspended,
} from './hotkeyEngine'

function key(type: 'keydown' | 'keyup', init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init })
  window.dispatchEvent(event)
  return event
}

function spyHandlers() {
  const h = {
    toggleMic: vi.fn(),
    toggleDeafen: vi.fn(),
    pushToTalkStart: vi.fn(),
    pushToTalkEnd: vi.fn(),
  }
  setHotkeyHandlers(h)
  return h
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

beforeEach(() => {
  localStorage.clear()
  __resetHotkeyEngineForTests()
  vi.spyOn(console, 'info').mockImplementation(() => {})
})
afterEach(() => {
  __resetHotkeyEngineForTests()
  removeFakeBridge()
})

describe('acceleratorFromKeyEvent', () => {
  it.each<[string, KeyboardEventInit, string | null]>([
    ['Ctrl+Shift+D', { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true }, 'CommandOrControl+Shift+D'],
    ['Meta+M', { key: 'm', code: 'KeyM', metaKey: true }, 'CommandOrControl+M'],
    [
      'Ctrl and Meta count once',
      { key: 'm', code: 'KeyM', ctrlKey: true, metaKey: true },
      'CommandOrControl+M',
    ],
    [
      'modifier order is fixed',
      { key: 'v', code: 'KeyV', altKey: true, shiftKey: true, ctrlKey: true },
      'CommandOrControl+Shift+Alt+V',
    ],
    ['a layout letter still names the key', { key: 'м', code: 'KeyV', altKey: true }, 'Alt+V'],
    ['a shifted digit is the digit', { key: '!', code: 'Digit1', shiftKey: true }, 'Shift+1'],
    ['space', { key: ' ', code: 'Space' }, 'Space'],
    ['arrow', { key: 'ArrowUp', code: 'ArrowUp' }, 'Up'],
    ['keypad by its code, Num Lock off', { key: 'End', code: 'Numpad1' }, 'Numpad1'],
    ['other keys by their code', { key: '-', code: 'Minus', ctrlKey: true }, 'CommandOrControl+Minus'],
    ['function key', { key: 'F5', code: 'F5' }, 'F5'],
    ['Escape', { key: 'Escape', code: 'Escape', ctrlKey: true }, null],
    ['a bare modifier', { key: 'Alt', code: 'AltLeft', altKey: true }, null],
    ['a lock key', { key: 'CapsLock', code: 'CapsLock' }, null],
    ['no key code', { key: 'Unidentified', code: '' }, null],
  ])('%s', (_name, init, expected) => {
    expect(acceleratorFromKeyEvent(new KeyboardEvent('keydown', init))).toBe(expected)
  })
})

describe('stored bindings', () => {
  async function loadWith(raw: string | null) {
    localStorage.clear()
    if (raw !== null) localStorage.setItem(HOTKEYS_STORAGE_KEY, raw)
    vi.resetModules()
    const engine = await import('./hotkeyEngine')
    return { ...engine.hotkeyAccelerators }
  }
  const DEFAULTS = {
    toggleMic: 'CommandOrControl+M',
    toggleDeafen: 'CommandOrControl+Shift+D',
    pushToTalk: 'Alt+V',
  }

  it.each<[string, string | null, object]>([
    ['nothing stored', null, DEFAULTS],
    ['unreadable JSON', '{oops', DEFAULTS],
    ['not an object', '"Alt+M"', DEFAULTS],
    [
      'a leading blank falls back alone',
      '{"toggleMic":" M","pushToTalk":"F8"}',
      { ...DEFAULTS, pushToTalk: 'F8' },
    ],
    [
      'empty parts and non-texts fall back',
      '{"toggleMic":"Alt+","toggleDeafen":7,"pushToTalk":"Shift++V"}',
      DEFAULTS,
    ],
    [
      'valid values are taken',
      '{"toggleMic":"Alt+M","toggleDeafen":"F9"}',
      { ...DEFAULTS, toggleMic: 'Alt+M', toggleDeafen: 'F9' },
    ],
  ])('%s', async (_name, raw, expected) => {
    expect(await loadWith(raw)).toEqual(expected)
  })

  it('a change is written at once and reset writes the defaults back', async () => {
    await setHotkeyAccelerator('pushToTalk', 'F8')
    expect(JSON.parse(localStorage.getItem(HOTKEYS_STORAGE_KEY)!)).toMatchObject({ pushToTalk: 'F8' })
    expect(getHotkeyAccelerator('pushToTalk')).toBe('F8')
    await resetHotkeyAccelerators()
    expect(JSON.parse(localStorage.getItem(HOTKEYS_STORAGE_KEY)!)).toEqual(DEFAULTS)
  })
})

describe('page listeners', () => {
  beforeEach(() => registerHotkeys())

  it('a bound press acts once, stops the event and logs it; repeats and unbound keys do nothing', () => {
    const h = spyHandlers()
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    const press = { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true }
    const event = key('keydown', press)
    key('keydown', { ...press, repeat: true })
    key('keydown', { key: 'd', code: 'KeyD', ctrlKey: true })
    expect(h.toggleDeafen).toHaveBeenCalledTimes(1)
    expect(h.toggleMic).not.toHaveBeenCalled()
    expect(event.defaultPrevented).toBe(true)
    expect(info).toHaveBeenCalledWith('[hotkeys] webview keydown "CommandOrControl+Shift+D" => toggleDeafen')
  })

  it('push-to-talk ends at the release of its key, of a modifier it holds, and at blur', () => {
    const h = spyHandlers()
    key('keydown', { key: 'v', code: 'KeyV', altKey: true })
    expect(h.pushToTalkStart).toHaveBeenCalledTimes(1)
    key('keyup', { key: 'v', code: 'KeyV' })
    key('keyup', { key: 'Alt', code: 'AltLeft' })
    key('keyup', { key: 'Shift', code: 'ShiftLeft' })
    key('keyup', { key: 'b', code: 'KeyB' })
    expect(h.pushToTalkEnd).toHaveBeenCalledTimes(2)
    window.dispatchEvent(new Event('blur'))
    expect(h.pushToTalkEnd).toHaveBeenCalledTimes(3)
  })

  it('while suspended neither presses nor releases act', () => {
    const h = spyHandlers()
    setHotkeysSuspended(true)
    key('keydown', { key: 'v', code: 'KeyV', altKey: true })
    key('keyup', { key: 'v', code: 'KeyV' })
    setHotkeysSuspended(false)
    key('keydown', { key: 'm', code: 'KeyM', ctrlKey: true })
    expect(h.pushToTalkStart).not.toHaveBeenCalled()
    expect(h.pushToTalkEnd).not.toHaveBeenCalled()
    expect(h.toggleMic).toHaveBeenCalledTimes(1)
  })

  it('a second registration installs no second listener', async () => {
    await registerHotkeys()
    const h = spyHandlers()
    key('keydown', { key: 'm', code: 'KeyM', ctrlKey: true })
    expect(h.toggleMic).toHaveBeenCalledTimes(1)
  })
})

describe('native global keys', () => {
  let bridge: FakeBridge
  let warn: MockInstance<typeof console.warn>
  beforeEach(() => {
    bridge = installFakeBridge('main')
    bridge.handle('unregister_all_global_keys', () => null)
    bridge.handle('register_global_key', () => null)
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  const native = () => bridge.calls.filter((c) => c.command.includes('global'))

  it('clears the registry, then registers each binding by its index, in order', async () => {
    await registerHotkeys()
    expect(native()).toEqual([
      { command: 'unregister_all_global_keys', args: {} },
      { command: 'register_global_key', args: { id: 0, shortcut: 'CommandOrControl+M' } },
      { command: 'register_global_key', args: { id: 1, shortcut: 'CommandOrControl+Shift+D' } },
      { command: 'register_global_key', args: { id: 2, shortcut: 'Alt+V' } },
    ])
  })

  it('skips an invalid binding and only warns about a refused one; a failed clear changes nothing', async () => {
    bridge.handle('unregister_all_global_keys', () => {
      throw 'boom'
    })
    bridge.handle('register_global_key', (args) => {
      if (args.shortcut === 'CommandOrControl+Shift+D') throw 'unknown key: D'
    })
    await setHotkeyAccelerator('toggleMic', ' M')
    expect(native().map((c) => c.args.id)).toEqual([undefined, 1, 2])
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[hotkeys] Skipping invalid binding " M" for toggleMic',
      '[hotkeys] Failed to register "CommandOrControl+Shift+D" for toggleDeafen: unknown key: D',
    ])
  })

  it('re-registrations never interleave', async () => {
    let release: () => void = () => {}
    bridge.handle('register_global_key', () => new Promise<void>((resolve) => (release = resolve)))
    const first = setHotkeyAccelerator('pushToTalk', 'F8')
    const second = setHotkeyAccelerator('pushToTalk', 'F9')
    for (let i = 0; i < 6; i++) {
      await flush()
      release()
    }
    await Promise.all([first, second])
    expect(native().map((c) => c.command[0] + (c.args.id ?? ''))).toEqual([
      'u',
      'r0',
      'r1',
      'r2',
      'u',
      'r0',
      'r1',
      'r2',
    ])
    expect(native().at(-1)?.args.shortcut).toBe('F9')
  })

  it('a native press acts only while the document has no focus; a release acts either way', async () => {
    await registerHotkeys()
    await flush()
    const h = spyHandlers()
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true)
    bridge.deliver('kavr-global-key', 1)
    expect(h.toggleDeafen).not.toHaveBeenCalled()
    focus.mockReturnValue(false)
    for (const payload of [1, 7, '1', 2]) bridge.deliver('kavr-global-key', payload)
    expect(h.toggleDeafen).toHaveBeenCalledTimes(1)
    expect(h.pushToTalkStart).toHaveBeenCalledTimes(1)
    focus.mockReturnValue(true)
    bridge.deliver('kavr-global-key-up', 2)
    bridge.deliver('kavr-global-key-up', 0)
    expect(h.pushToTalkEnd).toHaveBeenCalledTimes(1)
    expect(h.toggleMic).not.toHaveBeenCalled()
  })

  it('while a combination is being recorded a native press does nothing, and its release still ends a held key', async () => {
    await registerHotkeys()
    await flush()
    const h = spyHandlers()
    vi.spyOn(document, 'hasFocus').mockReturnValue(false)
    bridge.deliver('kavr-global-key', 2)
    setHotkeysSuspended(true)
    for (const id of [0, 1, 2]) bridge.deliver('kavr-global-key', id)
    bridge.deliver('kavr-global-key-up', 2)
    expect(
      [h.toggleMic, h.toggleDeafen, h.pushToTalkStart, h.pushToTalkEnd].map((f) => f.mock.calls.length),
    ).toEqual([0, 0, 1, 1])
    setHotkeysSuspended(false)
    bridge.deliver('kavr-global-key', 0)
    expect(h.toggleMic).toHaveBeenCalledTimes(1)
  })

  it('a secondary window neither registers nor follows the native keys', async () => {
    bridge = installFakeBridge('incoming-call-1')
    await registerHotkeys()
    expect(bridge.calls).toEqual([])
    expect(bridge.listenerCount('kavr-global-key')).toBe(0)
  })

  it('outside the shell only the page listens', async () => {
    removeFakeBridge()
    await registerHotkeys()
    expect(bridge.calls).toEqual([])
    const h = spyHandlers()
    key('keydown', { key: 'm', code: 'KeyM', ctrlKey: true })
    expect(h.toggleMic).toHaveBeenCalledTimes(1)
  })
})
