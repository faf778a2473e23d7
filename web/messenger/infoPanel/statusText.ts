// The panel's short-lived status line: each text replaces the last and goes after 3 s.
import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'

export const STATUS_TEXT_MS = 3000

export function useStatusText() {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | null = null
  const stop = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  function show(next: string): void {
    stop()
    text.value = next
    timer = setTimeout(() => {
      timer = null
      text.value = ''
    }, STATUS_TEXT_MS)
  }
  function clear(): void {
    stop()
    text.value = ''
  }
  if (getCurrentInstance()) onBeforeUnmount(stop)
  return { text, show, clear }
}
