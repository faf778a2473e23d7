import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { hotkeyAccelerators, resetHotkeyAccelerators, setHotkeyHandlers } from '@/core/hotkeys'
import { __resetHotkeyEngineForTests, registerHotkeys } from '@/core/hotkeys/hotkeyEngine'
import { bindingRefusal, conflictMessage, MODIFIER_REQUIRED, useHotkeyCapture } from './hotkeyCapture'
import { acceleratorKeyCaps } from './keyCaps'
import SettingsHotkeysTab from './SettingsHotkeysTab.vue'

function press(init: KeyboardEventInit, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

const toggled = vi.fn()

beforeEach(async () => {
  localStorage.clear()
  __resetHotkeyEngineForTests()
  await resetHotkeyAccelerators()
  setHotkeyHandlers({ toggleMic: toggled, toggleDeafen: toggled })
  await registerHotkeys()
  toggled.mockClear()
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('which combination an action may take', () => {
  it.each([
    ['toggleDeafen', 'CommandOrControl+M', conflictMessage('Выкл/вкл микрофон')],
    ['pushToTalk', 'CommandOrControl+Shift+D', conflictMessage('Выкл/вкл наушники')],
    ['toggleMic', 'CommandOrControl+M', null], // its own binding again
    ['toggleMic', 'K', MODIFIER_REQUIRED],
    ['toggleDeafen', 'F8', MODIFIER_REQUIRED],
    ['toggleMic', 'Shift+F5', null],
    ['toggleMic', 'Shift+K', MODIFIER_REQUIRED], // a capital K
    ['toggleDeafen', 'Shift+Left', MODIFIER_REQUIRED], // selects text
    ['toggleDeafen', 'Shift+Numpad5', MODIFIER_REQUIRED],
    ['toggleMic', 'Shift+F25', MODIFIER_REQUIRED],
    ['toggleMic', 'Alt+K', null],
    ['toggleDeafen', 'CommandOrControl+Shift+K', null],
    ['pushToTalk', 'Shift+K', null],
    ['pushToTalk', 'F8', null], // held, not toggled: a single key is fine
  ] as const)('%s ← %s: %s', (action, accelerator, refusal) => {
    expect(bindingRefusal(action, accelerator)).toBe(refusal)
  })

  it.each([
    ['CommandOrControl+M', ['Ctrl', 'M']],
    ['CommandOrControl+Numpad5', ['Ctrl', 'Num 5']],
    ['Alt+NumpadSubtract', ['Alt', 'Num −']],
    ['Shift+NumpadEnter', ['Shift', 'Num Enter']],
    ['F8', ['F8']],
  ])('%s shows as %j', (accelerator, caps) => {
    expect(acceleratorKeyCaps(accelerator)).toEqual(caps)
  })
})

describe('capturing', () => {
  it('swallows every press, waits past a lone modifier or a refused one, and stores a free combination', async () => {
    const capture = useHotkeyCapture()
    const field = document.body.appendChild(document.createElement('input'))
    const typed = vi.fn()
    field.addEventListener('keydown', typed)
    capture.start('toggleDeafen')

    expect(press({ key: 'm', code: 'KeyM', ctrlKey: true }, field).defaultPrevented).toBe(true)
    expect(capture.message.value).toBe(conflictMessage('Выкл/вкл микрофон'))
    expect(toggled).not.toHaveBeenCalled() // the engine is suspended: Ctrl+M did not toggle
    press({ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, field)
    expect(capture.capturing.value).toBe('toggleDeafen')
    press({ key: 'F5', code: 'F5', shiftKey: true }, field)
    expect(typed).not.toHaveBeenCalled()
    expect(capture.capturing.value).toBeNull()
    expect(hotkeyAccelerators.toggleDeafen).toBe('Shift+F5')
    expect(JSON.parse(localStorage.getItem('kavro_desktop_hotkeys_v1')!).toggleDeafen).toBe('Shift+F5')

    // Capture over: the keys reach the page and the engine again.
    press({ key: 'x', code: 'KeyX' }, field)
    expect(typed).toHaveBeenCalledOnce()
    press({ key: 'm', code: 'KeyM', ctrlKey: true }, field)
    expect(toggled).toHaveBeenCalledOnce()
  })

  it('Escape cancels without a change; another binding clicked takes the capture over', () => {
    const capture = useHotkeyCapture()
    capture.start('toggleMic')
    capture.start('pushToTalk')
    press({ key: 'Escape', code: 'Escape' })
    expect(capture.capturing.value).toBeNull()
    expect({ ...hotkeyAccelerators }).toEqual({
      toggleMic: 'CommandOrControl+M',
      toggleDeafen: 'CommandOrControl+Shift+D',
      pushToTalk: 'Alt+V',
    })
  })

  it('ends when the tab is hidden, the window loses the focus or the tab goes away', async () => {
    const wrapper = mount(SettingsHotkeysTab, { props: { active: true }, attachTo: document.body })
    const binding = () => wrapper.get('[data-testid=hotkey-binding-pushToTalk]')
    const capturing = () => binding().text().includes('Нажмите клавишу')

    await binding().trigger('click')
    expect(capturing()).toBe(true)
    await wrapper.setProps({ active: false })
    press({ key: 'j', code: 'KeyJ' })
    expect(capturing()).toBe(false)
    expect(hotkeyAccelerators.pushToTalk).toBe('Alt+V')

    await wrapper.setProps({ active: true })
    await binding().trigger('click')
    window.dispatchEvent(new Event('blur'))
    await nextTick()
    expect(capturing()).toBe(false)

    await binding().trigger('click')
    wrapper.unmount()
    press({ key: 'm', code: 'KeyM', ctrlKey: true })
    expect(toggled).toHaveBeenCalledOnce() // suspension lifted with the unmount
    expect(hotkeyAccelerators.pushToTalk).toBe('Alt+V')
  })

  it('" Сбросить " puts the three defaults back', async () => {
    const wrapper = mount(SettingsHotkeysTab)
    useHotkeyCapture()
    hotkeyAccelerators.toggleMic = 'CommandOrControl+K'
    await wrapper.get('[data-testid=hotkeys-reset]').trigger('click')
    expect(hotkeyAccelerators.toggleMic).toBe('CommandOrControl+M')
    expect(wrapper.get('[data-testid=hotkey-binding-toggleMic]').text()).toMatch(/Ctrl\s*\+\s*M/)
    wrapper.unmount()
  })
})
