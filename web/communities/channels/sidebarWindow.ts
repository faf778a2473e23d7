// The channel list drawn a window at a time: of thousands of channels only those near the visible
// part are rendered, and what lies around them is padding of its exact height, which the fixed
// heights of the rows make known without measuring anything. Every group keeps its sortable list;
// a list holds the rows of its group that the window covers, so a drag reorders within those, and
// the parts of the group outside the window keep their places around them.
import type { Channel, ChannelCategory } from '../store/models'

/** Heights in CSS pixels, as the classes of the list's parts fix them. */
export const SIZES = {
  /** A channel row (h-8) and the space under it (pb-0.5). */
  row: 34,
  /** One member under a voice channel (h-8). */
  member: 32,
  /** A category's head, or the label of the channels without a category (h-5). */
  head: 20,
  /** The space under every group (pb-2). */
  gap: 8,
  /** An empty group's list while a channel is dragged (min-h-5). */
  dropZone: 20,
} as const

export interface SidebarGroup {
  /** Null: the channels without a category. */
  category: ChannelCategory | null
  /** The group's channels that the user may see, in order. */
  channels: readonly Channel[]
  collapsed: boolean
}

interface GroupBox {
  group: SidebarGroup
  /** From the top of the list. */
  top: number
  height: number
  /** Tops of the group's rows from its first row, and the end of the last one after them. */
  rows: number[]
}

export interface SidebarLayout {
  /** The group without a category (when it shows) first, then the categories in order. */
  boxes: GroupBox[]
  categories: ChannelCategory[]
  height: number
}

/**
 * Where everything goes. `members`: how many members a voice channel lists under its row.
 * `dragging`: a channel is being dragged, so every empty open group keeps a drop zone.
 */
export function layoutOf(
  groups: readonly SidebarGroup[],
  members: (channel: Channel) => number,
  dragging: boolean,
): SidebarLayout {
  const boxes: GroupBox[] = []
  let top = 0
  for (const group of groups) {
    const rows = [0]
    let body = 0
    if (!group.collapsed) {
      for (const c of group.channels) {
        body += SIZES.row + SIZES.member * members(c)
        rows.push(body)
      }
      if (!group.channels.length && dragging) body = SIZES.dropZone
    }
    const height = SIZES.head + body + SIZES.gap
    boxes.push({ group, top, height, rows })
    top += height
  }
  const categories = groups.flatMap((g) => (g.category ? [g.category] : []))
  return { boxes, categories, height: top }
}

/** The top of a channel's row from the top of the list, or null when the list shows no such row. */
export function rowTop(layout: SidebarLayout, channelId: string): number | null {
  for (const box of layout.boxes) {
    if (box.group.collapsed) continue
    const i = box.group.channels.findIndex((c) => c.id === channelId)
    if (i >= 0) return box.top + SIZES.head + box.rows[i]
  }
  return null
}

/** How far a channel's row moves from one layout to the next (0 when either lacks it). */
export function rowShift(before: SidebarLayout, after: SidebarLayout, channelId: string): number {
  const a = rowTop(before, channelId)
  const b = rowTop(after, channelId)
  return a === null || b === null ? 0 : b - a
}

/** What one group renders: its rows from `start` up to `end`, the rest as padding. */
export interface GroupWindow {
  group: SidebarGroup
  start: number
  end: number
  /** The group's channels from `start` up to `end`. */
  channels: readonly Channel[]
  padTop: number
  padBottom: number
}

export interface CategoryWindow extends GroupWindow {
  category: ChannelCategory
}

export interface SidebarView {
  /** The channels without a category, whenever that group shows (it stands before the others). */
  general: GroupWindow | null
  /** Every category in order, as the category list had them when this was worked out. */
  allCategories: readonly ChannelCategory[]
  /** The categories rendered: `allCategories` from `firstCategory` on. */
  categories: CategoryWindow[]
  firstCategory: number
  /** The category list's padding for the categories not rendered above and below. */
  padTop: number
  padBottom: number
}

/** The first index whose value is above `y`, or at least `y` when `orEqual` (`values` ascending). */
function firstAbove(values: readonly number[], y: number, orEqual = false): number {
  let lo = 0
  let hi = values.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (values[mid] > y || (orEqual && values[mid] === y)) hi = mid
    else lo = mid + 1
  }
  return lo
}

function windowOfBox(box: GroupBox, top: number, bottom: number): GroupWindow {
  const { group, rows } = box
  const count = group.collapsed ? 0 : group.channels.length
  const first = box.top + SIZES.head
  // Rows whose bottom is below the window's top and whose top is above its bottom.
  const start = Math.min(count, Math.max(0, firstAbove(rows, top - first) - 1))
  const end = Math.max(start, Math.min(count, firstAbove(rows, bottom - first, true)))
  return {
    group,
    start,
    end,
    channels: start === 0 && end === group.channels.length ? group.channels : group.channels.slice(start, end),
    padTop: rows[start],
    padBottom: rows[count] - rows[end],
  }
}

/** What to render for the part of the list from `top` to `bottom` (from the top of the list). */
export function windowOf(layout: SidebarLayout, top: number, bottom: number): SidebarView {
  const { boxes } = layout
  const general = boxes[0]?.group.category === null ? boxes[0] : null
  const categoryBoxes = general ? boxes.slice(1) : boxes
  const listTop = categoryBoxes[0]?.top ?? 0
  let first = categoryBoxes.findIndex((b) => b.top + b.height > top)
  if (first < 0) first = categoryBoxes.length
  let last = first
  while (last < categoryBoxes.length && categoryBoxes[last].top < bottom) last++
  const shown = categoryBoxes.slice(first, last)
  const end = shown.length ? shown[shown.length - 1].top + shown[shown.length - 1].height : listTop
  return {
    general: general ? windowOfBox(general, top, bottom) : null,
    allCategories: layout.categories,
    categories: shown.map((b) => ({ ...windowOfBox(b, top, bottom), category: b.group.category! })),
    firstCategory: first,
    padTop: (shown[0]?.top ?? end) - listTop,
    padBottom: layout.height - end,
  }
}

const sameWindow = <W extends GroupWindow>(a: W | null, b: W | null) =>
  a === b ||
  (!!a &&
    !!b &&
    a.group === b.group &&
    a.start === b.start &&
    a.end === b.end &&
    a.padTop === b.padTop &&
    a.padBottom === b.padBottom)

/**
 * The new view, keeping the previous one's parts where nothing changed: the lists then get the
 * same arrays, and a scroll that brings no row in or out renders nothing.
 */
export function keepUnchanged(next: SidebarView, previous: SidebarView | undefined): SidebarView {
  if (!previous) return next
  const general = sameWindow(next.general, previous.general) ? previous.general : next.general
  const categories = next.categories.map((w) => previous.categories.find((p) => sameWindow(p, w)) ?? w)
  const same =
    general === previous.general &&
    next.allCategories === previous.allCategories &&
    next.firstCategory === previous.firstCategory &&
    next.padTop === previous.padTop &&
    next.padBottom === previous.padBottom &&
    categories.length === previous.categories.length &&
    categories.every((w, i) => w === previous.categories[i])
  return same ? previous : { ...next, general, categories }
}

/** A group's whole new list after its sortable list, which holds the window's rows, reported its new order. */
export function spliceWindow<T>(all: readonly T[], start: number, end: number, shown: readonly T[]): T[] {
  return [...all.slice(0, start), ...shown, ...all.slice(end)]
}
