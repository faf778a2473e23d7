// The friend requests waiting for the user's answer, held by the friends page while it is shown.
// They are fetched again on the contact events, so a request sent meanwhile shows up; a failed
// load keeps what was shown and says so.
import { onScopeDispose, ref, shallowRef } from 'vue'
import { fetchIncomingRequests, type IncomingRequest } from '@/core/contacts/contactsApi'
import { onRealtimeEvent } from '@/core/realtime/connectionManager'

const CONTACT_EVENTS: ReadonlySet<string> = new Set([
  'contacts.book.invalidate',
  'contacts.request.incoming',
  'contacts.edge.incoming',
])

export function useIncomingRequests() {
  const requests = shallowRef<IncomingRequest[]>([])
  const failed = ref(false)
  // Requests answered on this page: an answer fetched before the reply must not bring them back.
  const answered = new Set<number>()
  // The latest load decides; an earlier one that answers late is dropped.
  let latest = 0

  async function load(): Promise<void> {
    const mine = ++latest
    try {
      const list = await fetchIncomingRequests()
      if (mine !== latest) return
      requests.value = list.filter((r) => !answered.has(r.request.id))
      failed.value = false
    } catch {
      if (mine === latest) failed.value = true
    }
  }

  function drop(requestId: number): void {
    answered.add(requestId)
    requests.value = requests.value.filter((r) => r.request.id !== requestId)
  }

  const stop = onRealtimeEvent((event) => {
    if (CONTACT_EVENTS.has(event.type)) void load()
  })
  onScopeDispose(() => {
    stop()
    latest++
  })

  return { requests, failed, load, drop }
}
