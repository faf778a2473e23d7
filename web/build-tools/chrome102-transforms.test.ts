import { describe, expect, it } from 'vitest'
import { COMPOSED_TRANSFORM, lowerIndividualTransforms, splitValue, transformFunction } from './chrome102-transforms'

describe('individual transform properties written as transforms for Chromium 102', () => {
  it.each([
    ['translate', 'var(--tw-translate-x) var(--tw-translate-y)', 'translate(var(--tw-translate-x),var(--tw-translate-y))'],
    ['translate', 'calc(-50% - 2px)', 'translate(calc(-50% - 2px),0)'],
    ['translate', '1px 2px 3px', 'translate3d(1px,2px,3px)'],
    ['translate', 'none', 'translate(0,0)'],
    ['scale', '.95', 'scale(.95,.95)'],
    ['scale', 'var(--tw-scale-x) var(--tw-scale-y)', 'scale(var(--tw-scale-x),var(--tw-scale-y))'],
    ['scale', 'initial', 'scale(1,1)'],
    ['rotate', '45deg', 'rotate(45deg)'],
    ['rotate', 'x 30deg', 'rotateX(30deg)'],
    ['rotate', '1 0 0 30deg', 'rotate3d(1,0,0,30deg)'],
    ['rotate', 'a b c', null],
  ] as const)('%s: %s', (property, value, expected) => {
    expect(transformFunction(property, value)).toBe(expected)
  })

  it('splits values only at top-level blanks', () => {
    expect(splitValue(' var(--a)  calc(1px + 2px) ')).toEqual(['var(--a)', 'calc(1px + 2px)'])
  })

  it('composes translate, rotate and scale of one element, before its own transform', async () => {
    const css = await lowerIndividualTransforms(
      '.a{--tw-translate-x:-50%;translate:var(--tw-translate-x) var(--tw-translate-y)}' +
        '.b{rotate:45deg}' +
        '.c{transform:skewX(10deg);scale:.5}',
    )
    expect(css).toContain(
      `.a{--tw-translate-x:-50%;--kavro-translate:translate(var(--tw-translate-x),var(--tw-translate-y));transform:${COMPOSED_TRANSFORM}}`,
    )
    expect(css).toContain(`.b{--kavro-rotate:rotate(45deg);transform:${COMPOSED_TRANSFORM}}`)
    expect(css).toContain(`.c{transform:${COMPOSED_TRANSFORM} skewX(10deg);--kavro-scale:scale(.5,.5)}`)
    expect(css).not.toMatch(/[{;](translate|rotate|scale):/)
    // registered once, not inherited: a child without utilities composes the identity
    expect(css.match(/@property --kavro-translate\{syntax:"\*";inherits:false\}/g)).toHaveLength(1)
  })

  it('keeps the element’s own translate in front of an animated transform, and leaves other sheets alone', async () => {
    const css = await lowerIndividualTransforms('@keyframes enter{0%{transform:scale3d(.95,.95,.95)}}.x{transform:none}')
    expect(css).toContain(`@keyframes enter{0%{transform:${COMPOSED_TRANSFORM} scale3d(.95,.95,.95)}}`)
    expect(css).toContain('.x{transform:none}')
    expect(css).not.toContain('@property')
    expect(await lowerIndividualTransforms(css)).toBe(css)
  })
})
