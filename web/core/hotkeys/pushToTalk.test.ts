import { beforeEach, describe, expect, it, vi } from 'vitest'

async function load(stored: Record<string, string> = {}) {
  localStorage.clear()
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  vi.resetModules()
  return import('./pushToTalk')
}

beforeEach(() => localStorage.clear())

describe('push-to-talk preferences', () => {
  it.each<[string | undefined, boolean]>([
    [undefined, false],
    ['1', true],
    ['true', false],
    ['0', false],
  ])('mode stored as %j reads as %s', async (raw, on) => {
    const p = await load(raw === undefined ? {} : { kavro_desktop_ptt_v1: raw })
    expect(p.isPushToTalkEnabled()).toBe(on)
  })

  it.each<[string | undefined, number]>([
    [undefined, 200],
    ['', 200],
    ['abc', 200],
    ['Infinity', 200],
    ['0', 0],
    ['150.6', 151],
    ['-5', 0],
    ['99999', 2000],
  ])('release delay stored as %j reads as %i', async (raw, ms) => {
    const p = await load(raw === undefined ? {} : { kavro_desktop_ptt_tail_v1: raw })
    expect(p.pushToTalkTailMs.value).toBe(ms)
  })

  it('setters clamp and save; switching the mode off clears the pressed flag', async () => {
    const p = await load()
    p.setPushToTalkTailMs(2500.4)
    expect([p.pushToTalkTailMs.value, localStorage.getItem('kavro_desktop_ptt_tail_v1')]).toEqual([
      2000,
      '2000',
    ])
    p.setPushToTalkTailMs(12.5)
    expect(p.pushToTalkTailMs.value).toBe(13)
    p.setPushToTalkEnabled(true)
    p.pushToTalkPressed.value = true
    p.setPushToTalkEnabled(false)
    expect([p.pushToTalkPressed.value, localStorage.getItem('kavro_desktop_ptt_v1')]).toEqual([false, '0'])
  })
})
