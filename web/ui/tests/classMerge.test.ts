import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const merged: string[] = []
vi.mock('tailwind-merge', async (importActual) => {
  const actual = await importActual<typeof import('tailwind-merge')>()
  return {
    ...actual,
    twMerge: (classes: string) => {
      merged.push(classes)
      return actual.twMerge(classes)
    },
  }
})

// Each start is a fresh page: the module's state goes, web storage stays.
async function start() {
  vi.resetModules()
  return import('../lib/classMerge')
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  merged.length = 0
})
afterEach(() => vi.useRealTimers())

describe('class merges kept across starts', () => {
  it('the next start gets the same merges without merging', async () => {
    const first = await start()
    expect(first.mergeClasses('h-8 px-2 h-10')).toBe('px-2 h-10')
    expect(first.mergeClasses('text-sm text-lg')).toBe('text-lg')
    await vi.advanceTimersByTimeAsync(first.SAVE_AFTER_MS)
    merged.length = 0

    const second = await start()
    expect(second.mergeClasses('h-8 px-2 h-10')).toBe('px-2 h-10')
    expect(second.mergeClasses('text-sm text-lg')).toBe('text-lg')
    expect(merged).toEqual([])
    // A list the previous start never merged is merged now.
    expect(second.mergeClasses('p-2 p-4')).toBe('p-4')
    expect(merged).toEqual(['p-2 p-4'])
  })

  it('keeps only the last start’s merges, and writes nothing when it merged nothing afresh', async () => {
    const first = await start()
    first.mergeClasses('h-8 h-10')
    first.mergeClasses('m-1 m-2')
    await vi.advanceTimersByTimeAsync(first.SAVE_AFTER_MS)
    const second = await start()
    second.mergeClasses('h-8 h-10')
    second.mergeClasses('p-2 p-4')
    await vi.advanceTimersByTimeAsync(second.SAVE_AFTER_MS)
    const kept = JSON.parse(localStorage.getItem(second.CLASS_MERGES_KEY)!).merges
    expect(kept).toEqual({ 'h-8 h-10': 'h-10', 'p-2 p-4': 'p-4' })

    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    const third = await start()
    third.mergeClasses('p-2 p-4')
    await vi.advanceTimersByTimeAsync(third.SAVE_AFTER_MS)
    expect(setItem).not.toHaveBeenCalled()
  })

  it.each([
    ['another merger version', JSON.stringify({ merger: 'other', merges: { 'h-8 h-10': 'h-8' } })],
    ['a damaged record', '{"merger":'],
  ])('ignores %s and merges afresh', async (_, record) => {
    const { mergeClasses, CLASS_MERGES_KEY } = await start()
    localStorage.setItem(CLASS_MERGES_KEY, record)
    expect(mergeClasses('h-8 h-10')).toBe('h-10')
    expect(merged).toEqual(['h-8 h-10'])
  })
})
