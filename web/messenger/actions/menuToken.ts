// At most one message menu on screen: every right click on a bubble takes a new token and makes it
// the shown one; a bubble's menu is visible only while its own token is the shown one.
import { computed, ref } from 'vue'

let counter = 0
const shown = ref(0)

/** A new token, now the shown one. */
export function takeMenuToken(): number {
  counter += 1
  shown.value = counter
  return counter
}

export function isShownMenuToken(token: number): boolean {
  return token !== 0 && shown.value === token
}

/** A bubble's side of its menu: the right click that opens it and the flag the menu's close clears. */
export function useMessageMenu() {
  const token = ref(0)
  const open = ref(false)
  const x = ref(0)
  const y = ref(0)
  const selectedText = ref('')
  const visible = computed(() => open.value && isShownMenuToken(token.value))

  function onContextMenu(event: MouseEvent): void {
    event.preventDefault()
    token.value = takeMenuToken()
    x.value = event.clientX
    y.value = event.clientY
    selectedText.value = (window.getSelection()?.toString() ?? '').trim()
    open.value = true
  }

  function close(): void {
    open.value = false
  }

  return { visible, x, y, selectedText, onContextMenu, close }
}
