// What the channel sidebar's dialogs and menus do: create, rename, move and delete (once confirmed)
// channels and categories, each reported by a toast. The lists change only once the service took
// the change. Deleting the channel that is open goes on to the community's first remaining one.
import { computed, ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { isolated } from '@/core/bidi'
import { toast } from '@/core/toast'
import type { CommunityStore } from '../store/communityStore'
import type { Channel, ChannelCategory } from '../store/models'

export interface ChannelNameDialogTarget {
  kind: 'channel' | 'category'
  id: string
  currentName: string
}

export type CreateDialogTarget =
  { kind: 'category' } | { kind: 'channel'; type: 'text' | 'voice'; categoryId: string | null }

const CREATE_TEXTS = {
  category: ['Создать категорию', 'Название категории'],
  voice: ['Создать голосовой канал', 'Название голосового канала'],
  text: ['Создать текстовый канал', 'Название текстового канала'],
} as const

/**
 * The first channel as the sidebar lists them: those outside any category, then each category's in
 * category order; `channels` and `categories` are sorted by position.
 */
export function firstListedChannel(
  categories: readonly ChannelCategory[],
  channels: readonly Channel[],
): Channel | null {
  const loose = channels.find((c) => !c.category_id)
  if (loose) return loose
  for (const cat of categories) {
    const first = channels.find((c) => c.category_id === cat.id)
    if (first) return first
  }
  return null
}

export function useChannelCommands(store: CommunityStore, communityId: () => string | null) {
  const route = useRoute()
  const router = useRouter()
  const renaming = ref<ChannelNameDialogTarget | null>(null)
  const creating = ref<CreateDialogTarget | null>(null)

  const createTexts = computed(() => {
    const t = creating.value
    const [title, placeholder] = !t ? ['', ''] : CREATE_TEXTS[t.kind === 'category' ? 'category' : t.type]
    return { title, placeholder }
  })

  async function run(action: () => Promise<unknown>, done: string, failed: string): Promise<void> {
    try {
      await action()
      toast.success(done)
    } catch (e) {
      console.error(`[community] ${failed}:`, e)
      toast.error(failed)
    }
  }

  async function submitCreate(text: string): Promise<void> {
    const target = creating.value
    const id = communityId()
    const name = text.trim()
    creating.value = null
    if (!target || !id || !name) return
    if (target.kind === 'category') {
      await run(() => store.createCategory(id, name), 'Категория создана', 'Не удалось создать категорию')
      return
    }
    await run(
      () => store.createChannel(id, target.type ?? 'text', name, target.categoryId ?? null),
      'Канал создан',
      'Не удалось создать канал',
    )
  }

  async function submitRename(text: string): Promise<void> {
    const target = renaming.value
    const id = communityId()
    const name = text.trim()
    renaming.value = null
    if (!target || !id || !name) return
    if (target.kind === 'channel') {
      await run(
        () => store.renameChannel(id, target.id, name),
        'Канал переименован',
        'Не удалось переименовать канал',
      )
    } else {
      await run(
        () => store.renameCategory(id, target.id, name),
        'Категория переименована',
        'Не удалось переименовать категорию',
      )
    }
  }

  async function move(channel: Channel, categoryId: string | null): Promise<void> {
    const id = communityId()
    if (!id || (channel.category_id ?? null) === categoryId) return
    await run(
      () => store.moveChannel(id, channel.id, categoryId),
      'Канал перемещён',
      'Не удалось переместить канал',
    )
  }

  // Deleting asks first, in the kit's confirmation dialog the sidebar shows while this is set.
  const deleting = ref<ChannelNameDialogTarget | null>(null)
  const deleteTexts = computed(() => {
    const t = deleting.value
    const what = t?.kind === 'category' ? 'категорию' : 'канал'
    return {
      title: `Удалить ${what}`,
      text: `Вы уверены, что хотите удалить ${what} «${isolated(t?.currentName ?? '')}»?`,
    }
  })
  function removeChannel(channel: Channel): void {
    deleting.value = { kind: 'channel', id: channel.id, currentName: channel.name }
  }
  function removeCategory(category: ChannelCategory): void {
    deleting.value = { kind: 'category', id: category.id, currentName: category.name }
  }

  async function confirmDelete(): Promise<void> {
    const target = deleting.value
    const id = communityId()
    deleting.value = null
    if (!target || !id) return
    if (target.kind === 'channel') {
      await run(() => store.deleteChannel(id, target.id), 'Канал удален', 'Не удалось удалить канал')
      if (route.params.channelId === target.id && !store.channels.some((c) => c.id === target.id))
        await leaveDeletedChannel(id)
    } else {
      await run(
        () => store.deleteCategory(id, target.id),
        'Категория удалена',
        'Не удалось удалить категорию',
      )
    }
  }

  /** The open channel is gone by this window's hand: its community's first remaining channel opens. */
  async function leaveDeletedChannel(id: string): Promise<void> {
    const visible = store.sortedChannels.filter((c) => store.isChannelOwner || store.canReadChannel(c.id))
    const next = firstListedChannel(store.sortedCategories, visible)
    await router.replace(
      next
        ? { name: 'channel', params: { communityId: id, channelId: next.id } }
        : { name: 'community', params: { communityId: id } },
    )
  }

  return {
    renaming,
    creating,
    createTexts,
    deleting,
    deleteTexts,
    submitCreate,
    submitRename,
    move,
    removeChannel,
    removeCategory,
    confirmDelete,
  }
}
