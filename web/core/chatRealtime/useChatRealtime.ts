// Binds the realtime socket to the stores while a signed-in layout is shown.
import { onMounted, onUnmounted } from 'vue'
import {
  getSubscribedConversationIds,
  messengerRealtime,
  type ConnectionState,
} from '../realtime/connectionManager'
import { getUserId } from '../session/tokens'
import { directPeers, useConversations } from '../messaging/conversations'
import { refreshKnownPresence } from '../messaging/presence'
import { noteThreadsLapsed, reloadThread } from '../messaging/threadCatchUp'
import { ensureNotificationPermission } from '../notifications/messageNotifications'
import { bindConversationList, takeRealtimeEvent } from './handleRealtimeEvent'

/** After a lost connection: what may have been missed meanwhile. Threads one after another. */
export async function refreshAfterReconnect(refreshConversations: () => Promise<unknown>): Promise<void> {
  refreshConversations().catch(() => undefined)
  // Those not subscribed now are caught up when they are followed again.
  noteThreadsLapsed()
  for (const id of getSubscribedConversationIds()) {
    try {
      await reloadThread(id)
    } catch {
      /* the next event or reconnection catches up */
    }
  }
}

export function useChatRealtime(): void {
  const { conversations, refreshConversations } = useConversations()
  const stops: Array<() => void> = []

  onMounted(() => {
    bindConversationList(conversations, refreshConversations)
    void ensureNotificationPermission()
    stops.push(messengerRealtime.subscribe((e) => takeRealtimeEvent(e)))
    const userId = getUserId()
    if (userId) void messengerRealtime.connect(userId)
    // The listener hears the current state at once. The first connection reloads nothing, but who
    // came online between the first presence answer and the socket's opening is told by no event.
    let previous: ConnectionState | null = null
    stops.push(
      messengerRealtime.onStateChange((state) => {
        if (state === 'connected' && previous === 'reconnecting')
          void refreshAfterReconnect(refreshConversations)
        else if (state === 'connected' && previous !== 'connected')
          void refreshKnownPresence(directPeers(conversations.value))
        previous = state
      }),
    )
  })

  onUnmounted(() => {
    for (const stop of stops.splice(0)) stop()
    messengerRealtime.disconnect()
  })
}
