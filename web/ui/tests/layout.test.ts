import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { readSidebarCookie, Sidebar, SidebarProvider, useSidebar } from '../sidebar'
import type { SidebarContext } from '../sidebar/context'
import { Bubble, BubbleContent, Message } from '../message'
import { Dialog, DialogContent, DialogTitle } from '../dialog'

function clearCookie() {
  document.cookie = 'sidebar_state=; path=/; max-age=0'
}

describe('sidebar', () => {
  afterEach(clearCookie)

  it('reads the cookie: only "false" collapses', () => {
    expect(readSidebarCookie('a=1; sidebar_state=false')).toBe(false)
    expect(readSidebarCookie('sidebar_state=true')).toBe(true)
    expect(readSidebarCookie('other_sidebar_state=false')).toBe(true)
    expect(readSidebarCookie('')).toBe(true)
  })

  it('setOpen writes the cookie and Ctrl+B toggles, suppressing the browser’s own handling', async () => {
    let ctx!: SidebarContext
    const Probe = defineComponent({
      setup() {
        ctx = useSidebar() as SidebarContext
        return () => h('span', ctx.state.value)
      },
    })
    const w = mount(SidebarProvider, {
      props: { defaultOpen: false },
      slots: { default: () => h(Probe) },
      attachTo: document.body,
    })
    expect(ctx.state.value).toBe('collapsed')
    ctx.setOpen(true)
    expect(document.cookie).toContain('sidebar_state=true')
    const key = new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, cancelable: true })
    window.dispatchEvent(key)
    await nextTick()
    expect(key.defaultPrevented).toBe(true)
    expect(ctx.open.value).toBe(false)
    expect(document.cookie).toContain('sidebar_state=false')
    w.unmount()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true }))
    expect(ctx.open.value).toBe(false) // the listener left with the provider
  })

  it('a non-collapsible sidebar renders as one panel', () => {
    const w = mount(SidebarProvider, {
      slots: { default: () => h(Sidebar, { collapsible: 'none', class: 'w-40' }, () => 'menu') },
    })
    const panel = w.find('[data-slot="sidebar"]')
    expect(panel.classes()).toContain('w-40')
    expect(panel.classes()).not.toContain('hidden')
  })
})

describe('message layout', () => {
  it('marks alignment and variant for slot-based styling; a ghost bubble spans the row', () => {
    const w = mount(Message, {
      props: { align: 'end' },
      slots: { default: () => h(Bubble, { variant: 'ghost' }, () => h(BubbleContent, () => 'hi')) },
    })
    expect(w.attributes('data-align')).toBe('end')
    expect(w.classes()).toContain('data-[align=end]:flex-row-reverse')
    const bubble = w.find('[data-slot="bubble"]')
    expect(bubble.attributes('data-variant')).toBe('ghost')
    expect(bubble.classes()).toContain('max-w-full')
    expect(bubble.classes()).not.toContain('max-w-[80%]')
  })
})

describe('dialog', () => {
  it.each([
    [undefined, 1],
    [false, 0],
  ])('showCloseButton %s gives %i close buttons', async (show, count) => {
    mount(Dialog, {
      props: { open: true },
      slots: { default: () => h(DialogContent, { showCloseButton: show }, () => h(DialogTitle, () => 'T')) },
      attachTo: document.body,
    })
    await nextTick()
    expect(document.body.querySelectorAll('[data-slot="dialog-content"] .sr-only').length).toBe(count)
    document.body.innerHTML = ''
  })
})
