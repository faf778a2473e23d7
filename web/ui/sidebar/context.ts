import { createContext } from 'reka-ui'
import type { ComputedRef, Ref } from 'vue'

export const SIDEBAR_COOKIE_NAME = 'sidebar_state'
export const SIDEBAR_COOKIE_MAX_AGE = 60 * 60 * 24 * 7
export const SIDEBAR_WIDTH = '16rem'
export const SIDEBAR_WIDTH_ICON = '3rem'
export const SIDEBAR_KEYBOARD_SHORTCUT = 'b'
export const SIDEBAR_MOBILE_QUERY = '(max-width: 768px)'

export interface SidebarContext {
  state: ComputedRef<'expanded' | 'collapsed'>
  open: Ref<boolean>
  setOpen: (value: boolean) => void
  isMobile: Ref<boolean>
  openMobile: Ref<boolean>
  setOpenMobile: (value: boolean) => void
  toggleSidebar: () => void
}

export const [useSidebar, provideSidebarContext] = createContext<SidebarContext>('Sidebar')

/** Collapsed only when the cookie says "false" (read once, when the kit loads). */
export function readSidebarCookie(cookie: string): boolean {
  return !cookie.split(';').some((part) => part.trim() === `${SIDEBAR_COOKIE_NAME}=false`)
}

export const defaultSidebarOpen = typeof document === 'undefined' ? true : readSidebarCookie(document.cookie)
