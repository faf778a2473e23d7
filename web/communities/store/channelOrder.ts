// The saved order of a community's channel list. One drag changes the lists several times in one
// go (the sortable lists report their reorder, add and remove, and the store writes the result);
// the saves are merged: one request carries the whole order as it stands after the last change, a
// change made while a request runs is sent once that request is answered, so requests never
// overlap and the stored order is the order shown.
import type { ReorderItem } from '@/core/services/communityApi'
import type { Channel, ChannelCategory } from './models'

/** Sorted by position; equal positions keep their list order. */
export const byPosition = <T extends { position: number }>(list: readonly T[]): T[] =>
  [...list].sort((a, b) => Number(a.position) - Number(b.position))

// Everything goes by the order shown (by position), not by the order the service listed it in, so
// that renumbering never moves what the drag did not touch.
export function reorderItems(
  categories: readonly ChannelCategory[],
  channels: readonly Channel[],
): ReorderItem[] {
  return [
    ...byPosition(categories).map((c, i) => ({
      id: c.id,
      type: 'category' as const,
      parent_id: null,
      position: i,
    })),
    ...byPosition(channels).map((c, i) => ({
      id: c.id,
      type: 'channel' as const,
      parent_id: c.category_id ?? null,
      position: i,
    })),
  ]
}

/** Channels of one group moved into place: the group's channels after the others, positions renumbered. */
export function withGroupOrder(
  channels: readonly Channel[],
  categoryId: string | null,
  group: readonly Channel[],
): Channel[] {
  const moved = new Set(group.map((c) => c.id))
  const rest = byPosition(channels).filter((c) => !moved.has(c.id))
  const placed = group.map((c) => ({ ...c, category_id: categoryId }))
  return [...rest, ...placed].map((c, i) => (c.position === i ? c : { ...c, position: i }))
}

export function withCategoryOrder(categories: readonly ChannelCategory[]): ChannelCategory[] {
  return categories.map((c, i) => (c.position === i ? c : { ...c, position: i }))
}

export interface OrderSaver {
  /** Asks for a save of the order as it will stand when the save is sent. */
  request(communityId: string): Promise<void>
}

/**
 * `send` carries one order; `current` reads the order to send at the moment of sending (null when
 * the lists no longer belong to that community: nothing is sent); `onRefused` runs once per
 * refused request.
 */
export function orderSaver(
  send: (communityId: string, items: ReorderItem[]) => Promise<void>,
  current: (communityId: string) => ReorderItem[] | null,
  onRefused: (communityId: string, e: unknown) => void,
): OrderSaver {
  let pending: { communityId: string; done: Promise<void> } | null = null
  let running: Promise<void> = Promise.resolve()

  function request(communityId: string): Promise<void> {
    if (pending && pending.communityId === communityId) return pending.done
    const slot = { communityId, done: Promise.resolve() }
    // Sent after the running request and after this task's other changes (a microtask later).
    slot.done = running.then(async () => {
      await Promise.resolve()
      if (pending === slot) pending = null
      const items = current(communityId)
      if (!items) return
      try {
        await send(communityId, items)
      } catch (e) {
        onRefused(communityId, e)
      }
    })
    pending = slot
    running = slot.done
    return slot.done
  }

  return { request }
}
