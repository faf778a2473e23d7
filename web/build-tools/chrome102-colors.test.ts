import { describe, expect, it } from 'vitest'
import { lowerColorMix, parseColor } from './chrome102-colors'

const css =
  ':root,:host{--color-black:#000}:root{--foreground:#0a0a0a;--border:#e5e5e5}.dark{--foreground:#fafafa;--border:#ffffff1a}' +
  '.ring-foreground\\/10{--tw-ring-color:var(--foreground)}@supports (color:color-mix(in lab, red, red)){.ring-foreground\\/10{--tw-ring-color:color-mix(in oklab, var(--foreground) 10%, transparent)}}' +
  '.a{color:currentcolor}@supports (color:color-mix(in lab, red, red)){.a{color:color-mix(in oklab, currentcolor 50%, transparent)}}'

describe('lowering color-mix for Chromium 102', () => {
  it.each([
    ['#0a0a0a', { r: 10, g: 10, b: 10, a: 1 }],
    ['#ffffff1a', { r: 255, g: 255, b: 255, a: 0.102 }],
    ['#fff', { r: 255, g: 255, b: 255, a: 1 }],
    ['rgb(254, 243, 198)', { r: 254, g: 243, b: 198, a: 1 }],
    ['rgb(1 2 3 / 50%)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['oklch(0.5 0.1 20)', null],
  ])('parses %s', (v, c) => expect(parseColor(v)).toEqual(c))

  it('rewrites mixes of theme variables with companions for both themes and leaves the rest', () => {
    const out = lowerColorMix(css)
    expect(out).toContain('--tw-ring-color:rgb(var(--foreground-rgb) / calc(var(--foreground-a) * 0.1))')
    expect(out).toContain(':root{--foreground-rgb:10 10 10;--foreground-a:1}')
    expect(out).toContain('.dark{--foreground-rgb:250 250 250;--foreground-a:1}')
    expect(out).toContain('color-mix(in oklab, currentcolor 50%, transparent)')
    expect(out).not.toContain('@supports (color:color-mix(in lab, red, red))')
    // the fallback before each block stays
    expect(out).toContain('.ring-foreground\\/10{--tw-ring-color:var(--foreground)}')
  })

  it('leaves a stylesheet without mixes unchanged', () => {
    expect(lowerColorMix('.a{color:red}')).toBe('.a{color:red}')
  })
})
