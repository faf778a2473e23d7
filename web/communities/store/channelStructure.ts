// The channel list's structure: creating, renaming, moving and deleting channels and categories,
// and the order that a drag leaves. Each change reaches the lists only once the service took it;
// a refused order reloads the lists, which restores the service's order.
import type { ShallowRef } from 'vue'
import * as api from '@/core/services/communityApi'
import { toast } from '@/core/toast'
import { orderSaver, reorderItems, withCategoryOrder, withGroupOrder } from './channelOrder'
import type { Channel, ChannelCategory } from './models'

export interface StructureState {
  channels: ShallowRef<Channel[]>
  categories: ShallowRef<ChannelCategory[]>
  /** Whose lists these are. */
  listsOf: () => string | null
  reloadChannels: (communityId: string) => Promise<void>
}

export function useChannelStructure(s: StructureState) {
  const mine = (communityId: string) => s.listsOf() === communityId

  async function createChannel(
    communityId: string,
    type: 'text' | 'voice',
    name: string,
    categoryId: string | null,
  ): Promise<Channel> {
    const created = (await api.createChannel(communityId, type, name, categoryId)) as Channel
    if (mine(communityId)) s.channels.value = [...s.channels.value, created]
    return created
  }

  async function createCategory(communityId: string, name: string): Promise<ChannelCategory> {
    const created = (await api.createCategory(communityId, name)) as ChannelCategory
    if (mine(communityId)) s.categories.value = [...s.categories.value, created]
    return created
  }

  const patchChannel = (id: string, patch: Partial<Channel>) => {
    s.channels.value = s.channels.value.map((c) => (c.id === id ? { ...c, ...patch } : c))
  }

  async function renameChannel(communityId: string, channelId: string, name: string): Promise<void> {
    await api.updateChannel(communityId, channelId, { name })
    if (mine(communityId)) patchChannel(channelId, { name })
  }

  async function moveChannel(
    communityId: string,
    channelId: string,
    categoryId: string | null,
  ): Promise<void> {
    await api.updateChannel(communityId, channelId, { category_id: categoryId })
    if (mine(communityId)) patchChannel(channelId, { category_id: categoryId })
  }

  async function deleteChannel(communityId: string, channelId: string): Promise<void> {
    await api.deleteChannel(communityId, channelId)
    if (mine(communityId)) s.channels.value = s.channels.value.filter((c) => c.id !== channelId)
  }

  async function renameCategory(communityId: string, categoryId: string, name: string): Promise<void> {
    await api.updateCategory(communityId, categoryId, name)
    if (!mine(communityId)) return
    s.categories.value = s.categories.value.map((c) => (c.id === categoryId ? { ...c, name } : c))
  }

  /** Its channels stay, outside any category. */
  async function deleteCategory(communityId: string, categoryId: string): Promise<void> {
    await api.deleteCategory(communityId, categoryId)
    if (!mine(communityId)) return
    s.categories.value = s.categories.value.filter((c) => c.id !== categoryId)
    s.channels.value = s.channels.value.map((c) =>
      c.category_id === categoryId ? { ...c, category_id: null } : c,
    )
  }

  const saver = orderSaver(
    (communityId, items) => api.reorderChannels(communityId, items),
    (communityId) => (mine(communityId) ? reorderItems(s.categories.value, s.channels.value) : null),
    (communityId, e) => {
      console.error('[community] reorder refused:', e)
      toast.error('Не удалось сохранить порядок')
      void s.reloadChannels(communityId)
    },
  )

  /** Sends the order as it stands (merged with the other saves of the same change). */
  function saveChannelOrder(communityId: string): Promise<void> {
    return saver.request(communityId)
  }

  /** A channel group's new list after a drag: it goes into that category, in that order. */
  function applyChannelDrag(
    communityId: string,
    categoryId: string | null,
    group: readonly Channel[],
  ): Promise<void> {
    s.channels.value = withGroupOrder(s.channels.value, categoryId, group)
    return saveChannelOrder(communityId)
  }

  function applyCategoryDrag(communityId: string, list: readonly ChannelCategory[]): Promise<void> {
    s.categories.value = withCategoryOrder(list)
    return saveChannelOrder(communityId)
  }

  return {
    createChannel,
    createCategory,
    renameChannel,
    moveChannel,
    deleteChannel,
    renameCategory,
    deleteCategory,
    saveChannelOrder,
    applyChannelDrag,
    applyCategoryDrag,
  }
}
