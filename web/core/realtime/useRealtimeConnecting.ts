// Whether the realtime socket has been trying to connect for a while: a view says so, since
// nothing that happens meanwhile reaches the page.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import { messengerRealtime } from './connectionManager'

/** A connection made at once shows nothing; one that takes longer than this is shown. */
export const CONNECTING_NOTICE_DELAY_MS = 1500

export function useRealtimeConnecting(): Readonly<Ref<boolean>> {
  const connecting = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const clear = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  const stop = messengerRealtime.onStateChange((state) => {
    if (state === 'connecting' || state === 'reconnecting') {
      if (timer === null && !connecting.value) {
        timer = setTimeout(() => {
          timer = null
          connecting.value = true
        }, CONNECTING_NOTICE_DELAY_MS)
      }
      return
    }
    clear()
    connecting.value = false
  })
  onBeforeUnmount(() => {
    stop()
    clear()
  })
  return connecting
}
