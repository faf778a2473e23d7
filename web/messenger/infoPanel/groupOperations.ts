// Member operations of a group's panel: one at a time (the busy flag), each followed by a reload
// of the members and a status line; a failure becomes the members list's error. An operation that
// ends after the panel moved to another conversation reports nothing there.
import { ref } from 'vue'
import { isolated } from '@/core/bidi'
import {
  addConversationParticipants,
  removeConversationParticipant,
  setConversationParticipantRole,
  updateConversationAdminPermissions,
} from '@/core/services/conversations'
import { errorText, type MemberList, type PanelMember } from './panelLists'

export function useGroupOperations(members: MemberList, showStatus: (text: string) => void) {
  const busy = ref(false)
  const savingRights = ref(false)

  async function run(
    call: (conversationId: number) => Promise<void>,
    after: () => void,
    failure: string,
  ): Promise<void> {
    const at = members.boundTo()
    if (at.id === null) return
    const id = at.id
    busy.value = true
    try {
      await call(id)
      if (!at.current(at.token)) return
      void members.load()
      after()
    } catch (e) {
      if (at.current(at.token)) members.state.error = errorText(e, failure)
    } finally {
      if (at.current(at.token)) busy.value = false
    }
  }

  function add(userIds: string[]): Promise<void> {
    if (userIds.length === 0) return Promise.resolve()
    return run(
      (id) => addConversationParticipants(id, userIds),
      () => showStatus(`Добавлено: ${String(userIds.length)}`),
      'Не удалось добавить участников',
    )
  }

  function toggleRole(member: PanelMember): Promise<void> {
    const role = member.role === 'member' ? 'admin' : 'member'
    return run(
      (id) => setConversationParticipantRole(id, member.id, role),
      () => showStatus(`${isolated(member.name)}${role === 'admin' ? ' — администратор' : ' — участник'}`),
      'Не удалось изменить роль',
    )
  }

  function remove(member: PanelMember | null): Promise<void> {
    if (!member || busy.value) return Promise.resolve()
    return run(
      (id) => removeConversationParticipant(id, member.id),
      () => showStatus('Участник удалён из группы'),
      'Не удалось удалить участника',
    )
  }

  /** Resolves true once saved; the dialog closes then. */
  async function saveRights(mask: number): Promise<boolean> {
    const at = members.boundTo()
    if (at.id === null || savingRights.value) return false
    savingRights.value = true
    try {
      const saved = await updateConversationAdminPermissions(at.id, mask)
      if (!at.current(at.token)) return false
      members.state.permissions = saved
      showStatus('Права администраторов обновлены')
      return true
    } catch (e) {
      if (at.current(at.token)) members.state.error = errorText(e, 'Не удалось обновить права')
      return false
    } finally {
      savingRights.value = false
    }
  }

  function reset(): void {
    busy.value = false
    savingRights.value = false
  }

  return { busy, savingRights, add, toggleRole, remove, saveRights, reset }
}
