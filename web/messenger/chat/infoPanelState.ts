// Whether the conversation's side panel is open, remembered across conversations and restarts.
import { ref, watch, type Ref } from 'vue'
import { useMediaQuery } from './useMediaQuery'

export const INFO_PANEL_MEDIA_QUERY = '(min-width: 1150px)'
export const INFO_PANEL_OPEN_KEY = 'chat:infoPanelOpen'

function readStored(): boolean | null {
  try {
    const text = localStorage.getItem(INFO_PANEL_OPEN_KEY)
    return text === null ? null : text === 'true'
  } catch {
    return null
  }
}

function writeStored(open: boolean): void {
  try {
    localStorage.setItem(INFO_PANEL_OPEN_KEY, open ? 'true' : 'false')
  } catch {
    /* a storage that cannot be written only forgets the choice */
  }
}

export function useInfoPanelOpen(): { open: Ref<boolean>; wide: Ref<boolean> } {
  const wide = useMediaQuery(INFO_PANEL_MEDIA_QUERY)
  const open = ref(readStored() ?? wide.value)
  watch(open, writeStored)
  // Narrowing closes the panel; widening again does not reopen it.
  watch(wide, (isWide) => {
    if (!isWide && open.value) open.value = false
  })
  return { open, wide }
}
