import { describe, expect, it } from 'vitest'
import type { Channel } from '../store/models'
import {
  SIZES,
  keepUnchanged,
  layoutOf,
  rowShift,
  spliceWindow,
  windowOf,
  type SidebarGroup,
  type SidebarLayout,
} from './sidebarWindow'

const channel = (id: string, type = 'text'): Channel => ({
  id,
  name: id,
  type,
  category_id: null,
  position: 0,
})
const channels = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => channel(`${prefix}${i}`))
const category = (id: string) => ({ id, name: id, position: 0 })

// The channels without a category, a category with a voice channel listing two members, a collapsed
// one, an empty one, and a long one.
const general: SidebarGroup = { category: null, channels: channels('g', 3), collapsed: false }
const groups: SidebarGroup[] = [
  general,
  {
    category: category('a'),
    channels: [...channels('a', 2), channel('v', 'voice'), channel('a9')],
    collapsed: false,
  },
  { category: category('b'), channels: channels('b', 4), collapsed: true },
  { category: category('c'), channels: [], collapsed: false },
  { category: category('d'), channels: channels('d', 60), collapsed: false },
]
const members = (c: Channel) => (c.id === 'v' ? 2 : 0)

/** The height a view accounts for (no drag running): what it renders plus its padding. */
function accountedHeight(layout: SidebarLayout, top: number, bottom: number): number {
  const view = windowOf(layout, top, bottom)
  const group = (w: NonNullable<typeof view.general>) => {
    let rows = 0
    for (const c of w.channels) rows += SIZES.row + SIZES.member * members(c)
    return SIZES.head + w.padTop + rows + w.padBottom + SIZES.gap
  }
  return (
    (view.general ? group(view.general) : 0) +
    view.padTop +
    view.categories.reduce((sum, w) => sum + group(w), 0) +
    view.padBottom
  )
}

describe('the channel list window', () => {
  const layout = layoutOf(groups, members, false)

  it('lays the groups out from the rows’ fixed heights', () => {
    expect(layout.boxes.map((b) => b.height)).toEqual([
      SIZES.head + 3 * SIZES.row + SIZES.gap,
      SIZES.head + 4 * SIZES.row + 2 * SIZES.member + SIZES.gap,
      SIZES.head + SIZES.gap,
      SIZES.head + SIZES.gap,
      SIZES.head + 60 * SIZES.row + SIZES.gap,
    ])
    // While a channel is dragged the empty open group keeps a drop zone; the collapsed one does not.
    const dragged = layoutOf(groups, members, true)
    expect(dragged.height - layout.height).toBe(SIZES.dropZone)
  })

  it('accounts for every pixel wherever it stands, and renders exactly the rows the window touches', () => {
    for (let top = -100; top < layout.height + 100; top += 13) {
      const bottom = top + 300
      expect(accountedHeight(layout, top, bottom), `window at ${top}`).toBe(layout.height)
      const view = windowOf(layout, top, bottom)
      const rendered = new Set(
        [view.general, ...view.categories].flatMap((w) => w?.channels.map((c) => c.id) ?? []),
      )
      for (const box of layout.boxes) {
        if (box.group.collapsed) continue
        box.group.channels.forEach((c, i) => {
          const rowTop = box.top + SIZES.head + box.rows[i]
          const touches = rowTop < bottom && box.top + SIZES.head + box.rows[i + 1] > top
          expect(rendered.has(c.id), `${c.id} in a window at ${top}`).toBe(touches)
        })
      }
    }
  })

  it('keeps the channels without a category whenever they show, and renders the categories the window reaches', () => {
    const far = windowOf(layout, 1500, 1800)
    expect(far.general).toMatchObject({ start: 3, end: 3, channels: [] })
    expect(far.categories.map((w) => w.category.id)).toEqual(['d'])
    expect(far.firstCategory).toBe(3)
    expect(far.allCategories.map((c) => c.id)).toEqual(['a', 'b', 'c', 'd'])
    const d = far.categories[0]
    expect(d.channels[0].id).toBe(`d${d.start}`)
    expect(d.end - d.start).toBeLessThan(12)
  })

  it('gives the lists the same arrays while a scroll brings no row in or out', () => {
    const first = windowOf(layout, 1500, 1800)
    expect(keepUnchanged(windowOf(layout, 1501, 1801), first)).toBe(first)
    const moved = keepUnchanged(windowOf(layout, 1600, 1900), first)
    expect(moved).not.toBe(first)
    expect(moved.general).toBe(first.general)
  })

  it('knows how far a row moves when the drag’s drop targets show above it', () => {
    const categorised = groups.slice(1)
    const before = layoutOf(categorised, members, false)
    // The group without a category comes in above, and the empty category's drop zone above "d0".
    const after = layoutOf([{ ...general, channels: [] }, ...categorised], members, true)
    expect(rowShift(before, after, 'a0')).toBe(SIZES.head + SIZES.dropZone + SIZES.gap)
    expect(rowShift(before, after, 'd0')).toBe(SIZES.head + 2 * SIZES.dropZone + SIZES.gap)
    expect(rowShift(before, after, 'b0')).toBe(0) // collapsed: no row to hold still
  })

  it('puts a window’s new order back among the rows around it', () => {
    expect(spliceWindow(['a', 'b', 'c', 'd', 'e'], 1, 4, ['d', 'b'])).toEqual(['a', 'd', 'b', 'e'])
    expect(spliceWindow(['a', 'b'], 2, 2, ['x'])).toEqual(['a', 'b', 'x'])
  })
})
