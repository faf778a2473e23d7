// The groups of the channel list: the channels without a category (shown while it has any or a
// channel is dragged, a drop target then), then every category with its channels, only those the
// user may see, in the order shown; and how many members each voice channel lists under its row.
import { computed, type Ref } from 'vue'
import type { CommunityStore } from '../store/communityStore'
import type { Channel } from '../store/models'
import type { SidebarGroup } from './sidebarWindow'
import type { VoiceRowLimits } from './voiceRowLimits'

const NO_CHANNELS: readonly Channel[] = []

export function useChannelGroups(opts: {
  store: CommunityStore
  isVisible: (channel: Channel) => boolean
  collapsed: () => ReadonlySet<string>
  /** A channel is being dragged. */
  dragging: Ref<boolean>
  /** How many of a voice channel's members its list draws. */
  voiceRows: VoiceRowLimits
}) {
  const { store } = opts
  const visibleChannels = computed(() => store.sortedChannels.filter(opts.isVisible))
  const uncategorized = computed(() => visibleChannels.value.filter((c) => !c.category_id))
  const inCategory = computed(() => {
    const map = new Map<string, Channel[]>()
    for (const c of visibleChannels.value) {
      if (!c.category_id) continue
      const list = map.get(c.category_id)
      if (list) list.push(c)
      else map.set(c.category_id, [c])
    }
    return map
  })
  const nothingListed = computed(() => store.categories.length === 0 && uncategorized.value.length === 0)

  const groups = computed<SidebarGroup[]>(() => [
    ...(uncategorized.value.length || opts.dragging.value
      ? [{ category: null, channels: uncategorized.value, collapsed: false }]
      : []),
    ...store.sortedCategories.map((category) => ({
      category,
      channels: inCategory.value.get(category.id) ?? NO_CHANNELS,
      collapsed: opts.collapsed().has(category.id),
    })),
  ])

  // A voice channel's members change often (every join, leave and mute); the layout changes only
  // when a count of the rows its list takes does.
  const memberCounts = computed((previous?: ReadonlyMap<string, number>) => {
    const next = new Map<string, number>()
    for (const [id, list] of store.voiceParticipants) {
      if (list.length) next.set(id, opts.voiceRows.rows(id, list.length))
    }
    const same =
      previous && previous.size === next.size && [...next].every(([id, n]) => previous.get(id) === n)
    return same ? previous : next
  })

  return { groups, nothingListed, memberCounts }
}
