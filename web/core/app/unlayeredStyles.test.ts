import { describe, expect, it } from 'vitest'
import { raiseOf, raiseSelector } from './unlayeredStyles'

const R2 = raiseOf(2)

describe('raising injected selectors to the unlayered rank', () => {
  it.each([
    ['.n-button', `.n-button${R2}`],
    ['.n-a, .n-b:hover', `.n-a${R2}, .n-b:hover${R2}`],
    ['.n-a::before', `.n-a${R2}::before`],
    ['.n-a:after', `.n-a${R2}:after`],
    ['.n-a:not(.x, .y) > .b', `.n-a:not(.x, .y) > .b${R2}`],
    ['[data-x="a,b::c"] .n-a', `[data-x="a,b::c"] .n-a${R2}`],
    ['.n-a:first-child::placeholder', `.n-a:first-child${R2}::placeholder`],
  ])('%s', (selector, raised) => {
    expect(raiseSelector(selector, 2)).toBe(raised)
  })

  it('leaves selectors alone without a rank (a stylesheet that still has its layers)', () => {
    expect(raiseSelector('.n-a', 0)).toBe('.n-a')
  })
})
