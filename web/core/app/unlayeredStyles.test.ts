import { describe, expect, it } from 'vitest'
import { raiseSelector } from './unlayeredStyles'

const R = ':not(#\\#)'

describe('raising injected selectors to the unlayered rank', () => {
  it.each([
    ['.n-button', `.n-button${R}${R}`],
    ['.n-a, .n-b:hover', `.n-a${R}${R}, .n-b:hover${R}${R}`],
    ['.n-a::before', `.n-a${R}${R}::before`],
    ['.n-a:after', `.n-a${R}${R}:after`],
    ['.n-a:not(.x, .y) > .b', `.n-a:not(.x, .y) > .b${R}${R}`],
    ['[data-x="a,b::c"] .n-a', `[data-x="a,b::c"] .n-a${R}${R}`],
    ['.n-a:first-child::placeholder', `.n-a:first-child${R}${R}::placeholder`],
  ])('%s', (selector, raised) => {
    expect(raiseSelector(selector, 2)).toBe(raised)
  })

  it('leaves selectors alone without a rank (a stylesheet that still has its layers)', () => {
    expect(raiseSelector('.n-a', 0)).toBe('.n-a')
  })
})
