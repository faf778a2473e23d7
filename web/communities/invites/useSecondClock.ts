// The time the invite views count remaining time against: set to now when started, then once a
// second until stopped.
import { onScopeDispose, ref } from 'vue'

export function useSecondClock() {
  const now = ref(Date.now())
  let timer: ReturnType<typeof setInterval> | null = null

  function stop(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }
  function start(): void {
    stop()
    now.value = Date.now()
    timer = setInterval(() => {
      now.value = Date.now()
    }, 1000)
  }
  onScopeDispose(stop)

  return { now, start, stop }
}
