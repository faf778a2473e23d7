import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import { mount } from '@vue/test-utils'
import { cn } from '../lib/utils'
import { Button, buttonVariants } from '../button'
import { Badge } from '../badge'
import { Input } from '../input'
import { Switch } from '../switch'
import { Kbd } from '../kbd'

describe('cn', () => {
  it.each([
    [['px-2', 'px-4'], 'px-4'],
    [['h-8', 'text-sm', 'h-10'], 'text-sm h-10'],
    [['bg-primary', { 'bg-muted': true, hidden: false }], 'bg-muted'],
    [['a', ['b', ['c']], null, undefined, false, 0, ''], 'a b c'],
    [['px-2', 'py-1'], 'px-2 py-1'],
  ])('%j → %s', (input, out) => expect(cn(...input)).toBe(out))
})

describe('kit controls', () => {
  it('Button defaults to the primary h-8 look without data-variant/data-size; caller classes win', () => {
    const plain = mount(Button, { slots: { default: 'OK' } })
    expect(plain.element.tagName).toBe('BUTTON')
    expect(plain.attributes('data-slot')).toBe('button')
    expect(plain.attributes('data-variant')).toBeUndefined()
    expect(plain.attributes('data-size')).toBeUndefined()
    expect(plain.classes()).toEqual(expect.arrayContaining(['bg-primary', 'h-8']))
    const tall = mount(Button, { props: { class: 'h-10', variant: 'outline' } })
    expect(tall.classes()).toContain('h-10')
    expect(tall.classes()).not.toContain('h-8')
    expect(tall.attributes('data-variant')).toBe('outline')
  })

  it('Button asChild renders its child with the button classes and no wrapper', () => {
    const w = mount(Button, {
      props: { asChild: true },
      slots: { default: () => h('a', { href: '/x' }, 'link') },
    })
    expect(w.element.tagName).toBe('A')
    expect(w.classes()).toContain('bg-primary')
    expect(w.attributes('data-slot')).toBe('button')
  })

  it('Badge reflects only a given variant', () => {
    expect(mount(Badge).attributes('data-variant')).toBeUndefined()
    expect(mount(Badge, { props: { variant: 'secondary' } }).attributes('data-variant')).toBe('secondary')
  })

  it('Switch sizes; an unknown size gives no size classes', () => {
    expect(
      mount(Switch, { props: { size: 'small' } })
        .find('[data-slot="switch"]')
        .classes(),
    ).toEqual(expect.arrayContaining(['h-4', 'w-7']))
    const odd = mount(Switch, { props: { size: 'huge' as 'small' } })
      .find('[data-slot="switch"]')
      .classes()
    expect(odd.some((c) => /^[hw]-\d/.test(c))).toBe(false)
  })

  it('Input keeps what is typed when uncontrolled and emits when bound', async () => {
    const free = mount(Input, { props: { defaultValue: 'a' } })
    await free.find('input').setValue('abc')
    expect((free.element as HTMLInputElement).value).toBe('abc')
    const bound = mount(Input, { props: { modelValue: 'x' } })
    await bound.find('input').setValue('xy')
    expect(bound.emitted('update:modelValue')).toEqual([['xy']])
  })

  it('Kbd carries no data-slot', () => {
    expect(mount(Kbd).attributes('data-slot')).toBeUndefined()
  })

  it('buttonVariants picks the default of an axis and nothing for null', () => {
    expect(buttonVariants({ size: null })).not.toContain('h-8')
    expect(buttonVariants({})).toContain('h-8')
  })
})
