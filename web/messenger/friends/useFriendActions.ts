// The friends page's operations. Each holds its busy marker while it runs and refuses to start
// while the marker is set; every failure ends in an error toast and leaves the lists as they were,
// every success reloads the contact book so the page shows the service's view.
import { reactive } from 'vue'
import { useRouter } from 'vue-router'
import { mapAuthError } from '@/core/auth/mapAuthError'
import {
  addContact,
  cancelRequest,
  ignoreContact,
  removeFriend,
  respondToRequest,
  type ContactEntry,
  type IncomingRequest,
} from '@/core/contacts/contactsApi'
import { loadContacts, setAlias } from '@/core/contacts/useContacts'
import { useConversations } from '@/core/messaging/conversations'
import { refreshNotificationsPanel } from '@/core/notifications/notificationsPanel'
import { createDirectConversation } from '@/core/services/conversations'
import { toast } from '@/core/toast'
import { ownRequestId } from './friendLists'

export interface FriendsBusy {
  /** The user whose chat is being opened. */
  opening: string | null
  removing: string | null
  adding: string | null
  ignoring: string | null
  accepting: number | null
  declining: number | null
  cancelling: number | null
}

const messageOr = (fallback: string) => (e: unknown) =>
  e instanceof Error && e.message ? e.message : fallback

export function useFriendActions(incoming: { drop(requestId: number): void }) {
  const router = useRouter()
  const { refreshConversations } = useConversations()
  const busy = reactive<FriendsBusy>({
    opening: null,
    removing: null,
    adding: null,
    ignoring: null,
    accepting: null,
    declining: null,
    cancelling: null,
  })

  async function run<K extends keyof FriendsBusy>(
    key: K,
    value: NonNullable<FriendsBusy[K]>,
    work: () => Promise<unknown>,
    failure: (e: unknown) => string,
    blockers: Array<keyof FriendsBusy> = [],
  ): Promise<void> {
    if (busy[key] !== null || blockers.some((k) => busy[k] !== null)) return
    busy[key] = value
    try {
      await work()
    } catch (e) {
      toast.error(failure(e))
    } finally {
      busy[key] = null
    }
  }

  const reloadBook = () => loadContacts(true)
  const reloadAll = async () => {
    await reloadBook()
    void refreshNotificationsPanel(false).catch(() => undefined)
  }

  const openChat = (userId: string) =>
    run(
      'opening',
      userId,
      async () => {
        const conversation = await createDirectConversation(userId)
        await refreshConversations()
        await router.push({ name: 'chat', params: { conversationId: String(conversation.id) } })
      },
      messageOr('Не удалось открыть чат'),
    )

  const remove = (userId: string) =>
    run(
      'removing',
      userId,
      async () => {
        await removeFriend(userId)
        await reloadBook()
        toast.success('Друг удалён')
      },
      messageOr('Не удалось удалить друга'),
    )

  const addBack = (userId: string) =>
    run(
      'adding',
      userId,
      async () => {
        await addContact(userId)
        await reloadBook()
        toast.success('Заявка в друзья отправлена')
      },
      mapAuthError,
    )

  const ignore = (userId: string) =>
    run(
      'ignoring',
      userId,
      async () => {
        await ignoreContact(userId)
        await reloadAll()
        toast.success('Заявка скрыта')
      },
      mapAuthError,
    )

  /** An own request is cancelled; an own addition without a request is removed. */
  function cancelOwn(entry: ContactEntry): Promise<void> {
    const requestId = ownRequestId(entry)
    if (requestId === null) return remove(entry.user.id)
    return run(
      'cancelling',
      requestId,
      async () => {
        await cancelRequest(requestId)
        await reloadAll()
        toast.success('Заявка отменена')
      },
      mapAuthError,
    )
  }

  // Accepting and declining exclude each other: one request gets one answer.
  const answer = (request: IncomingRequest, accept: boolean) =>
    run(
      accept ? 'accepting' : 'declining',
      request.request.id,
      async () => {
        await respondToRequest(request.request.id, accept)
        incoming.drop(request.request.id)
        await reloadAll()
        toast.success(accept ? 'Друг добавлен' : 'Заявка отклонена')
      },
      mapAuthError,
      [accept ? 'declining' : 'accepting'],
    )

  async function saveAlias(userId: string, alias: string | null): Promise<void> {
    try {
      await setAlias(userId, alias)
      toast.success(alias === null ? 'Псевдоним убран' : 'Псевдоним сохранён')
    } catch {
      toast.error('Не удалось сохранить псевдоним')
    }
  }

  return {
    busy,
    openChat,
    remove,
    addBack,
    ignore,
    cancelOwn,
    accept: (r: IncomingRequest) => answer(r, true),
    decline: (r: IncomingRequest) => answer(r, false),
    saveAlias,
  }
}
