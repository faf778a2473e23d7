// The channel list's window over its scroll area, and how a drag runs over it. A drag begins by
// drawing a visible height more beyond each edge, and while it runs the rendered rows hold still
// (the sortable lists know only the elements they had when it began): the list scrolls, by itself
// near its edges, only as far as those rows go. The window follows the scroll again once it ends.
// A channel drag shows the drop targets that only a drag shows (the group without a category, the
// drop zones of empty groups): the list scrolls by what they add above the dragged row, so that
// nothing under the pointer moves, and back when they go.
import { computed, nextTick, onBeforeUnmount, onMounted, ref, shallowRef, type Ref } from 'vue'
import type { Channel } from '../store/models'
import {
  keepUnchanged,
  layoutOf,
  rowShift,
  windowOf,
  type SidebarGroup,
  type SidebarView,
} from './sidebarWindow'

/** Rendered beyond each edge of the visible part, so that a scroll shows rows already there. */
const OVERSCAN = 240
/** The visible height assumed before the list has a size (and where nothing is laid out). */
const UNMEASURED_VIEWPORT = 600

export function useSidebarWindow(opts: {
  groups: () => readonly SidebarGroup[]
  /** Voice channel id → how many members it lists under its row (only those listing any). */
  memberCounts: () => ReadonlyMap<string, number>
  /** A channel is being dragged. */
  dragging: Ref<boolean>
}) {
  const scroller = ref<HTMLElement | null>(null)
  /** The element that holds the groups, inside the scroll area. */
  const content = ref<HTMLElement | null>(null)
  const scrollTop = ref(0)
  const viewport = ref(0)
  /** Where the groups begin in the scroll area. */
  const offset = ref(0)
  /** Extra space under the list while a drag runs, so that the list can scroll by what it added. */
  const room = ref(0)

  /** How far beyond the visible part rows are rendered: a drag reaches a visible height further. */
  const reach = ref(OVERSCAN)
  const members = (c: Channel) => (c.type === 'voice' ? (opts.memberCounts().get(c.id) ?? 0) : 0)
  const layout = computed(() => layoutOf(opts.groups(), members, opts.dragging.value))
  const live = computed<SidebarView>((previous) => {
    const top = scrollTop.value - offset.value
    const height = viewport.value || UNMEASURED_VIEWPORT
    return keepUnchanged(windowOf(layout.value, top - reach.value, top + height + reach.value), previous)
  })
  const frozen = shallowRef<SidebarView | null>(null)
  const view = computed(() => frozen.value ?? live.value)
  /** How far the list may scroll while the rows hold still: beyond, it would show bare padding. */
  let held: { min: number; max: number } | null = null

  function read(): void {
    const el = scroller.value
    if (!el) return
    scrollTop.value = el.scrollTop
    viewport.value = el.clientHeight
    offset.value = content.value?.offsetTop ?? 0
  }
  const withinHeld = (top: number) => (held ? Math.min(held.max, Math.max(held.min, top)) : top)
  function onScroll(): void {
    const el = scroller.value
    if (el && held && el.scrollTop !== withinHeld(el.scrollTop)) el.scrollTop = withinHeld(el.scrollTop)
    read()
  }
  /**
   * The sortable lists' scroll near an edge while a drag runs (their `scrollFn`): this list's own
   * stops where the held rows end; any other scroll area scrolls as the lists would.
   */
  function autoScroll(_dx: number, dy: number, _e: Event, _t: unknown, area: HTMLElement): 'continue' | undefined {
    const el = scroller.value
    if (!el || area !== el) return 'continue'
    el.scrollTop = withinHeld(el.scrollTop + dy)
    return undefined
  }

  function hold(): void {
    reach.value = Math.max(OVERSCAN, viewport.value || UNMEASURED_VIEWPORT)
    frozen.value = live.value
    held = { min: scrollTop.value - reach.value, max: scrollTop.value + reach.value }
  }
  function release(): void {
    reach.value = OVERSCAN
    frozen.value = null
    held = null
  }

  /** Scrolls once the list has rendered; while a drag runs, with room enough below to get there. */
  async function scrollTo(top: number): Promise<void> {
    scrollTop.value = Math.max(0, top)
    await nextTick()
    const el = scroller.value
    if (!el) return
    // The scroll height is at least the visible height, whatever the list's own: count from the end
    // of the list's content.
    const end = (content.value?.offsetTop ?? 0) + (content.value?.offsetHeight ?? 0)
    const lack = scrollTop.value + el.clientHeight - end - parseFloat(getComputedStyle(el).paddingBottom)
    if (lack > 0 && frozen.value) {
      room.value += lack
      await nextTick()
    }
    el.scrollTop = scrollTop.value
  }

  let resize: ResizeObserver | null = null
  onMounted(() => {
    read()
    if (typeof ResizeObserver === 'undefined' || !scroller.value) return
    resize = new ResizeObserver(read)
    resize.observe(scroller.value)
  })
  onBeforeUnmount(() => resize?.disconnect())

  /** A channel drag began (its row is still in its place): the drop targets show, the rows stay. */
  async function channelDragStarted(channelId: string): Promise<void> {
    read()
    const before = layout.value
    opts.dragging.value = true
    const shift = rowShift(before, layout.value, channelId)
    const target = scrollTop.value + shift
    scrollTop.value = target
    hold()
    await scrollTo(target)
  }

  /** It ended (its new order is in the store): the drag's targets go, the dropped row stays. */
  async function channelDragEnded(channelId: string): Promise<void> {
    read()
    const before = layout.value
    opts.dragging.value = false
    const shift = rowShift(before, layout.value, channelId)
    room.value = 0
    release()
    await scrollTo(scrollTop.value + shift)
  }

  function categoryDragStarted(): void {
    read()
    hold()
  }
  function categoryDragEnded(): void {
    release()
    read()
  }

  return {
    scroller,
    content,
    view,
    room,
    onScroll,
    autoScroll,
    channelDragStarted,
    channelDragEnded,
    categoryDragStarted,
    categoryDragEnded,
  }
}
