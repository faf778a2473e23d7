import { isDesktopShell } from '../shell/bridge'
import { openWithShell } from '../shell/shell'

/**
 * Inside the shell, web links open in the system browser instead of replacing the application.
 * A click that another handler took already (the shell's own script opens links with target
 * "_blank") is left alone: one click, one browser tab. Returns a function that removes the
 * listener (none is installed outside the shell).
 */
export function installExternalLinkInterceptor(doc: Document = document): () => void {
  if (!isDesktopShell()) return () => {}
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return
    const target = event.target as Element | null
    const link = target?.closest?.('a[href]') as HTMLAnchorElement | null
    const href = link?.getAttribute('href') ?? ''
    if (!href.startsWith('http://') && !href.startsWith('https://')) return
    event.preventDefault()
    event.stopPropagation()
    openWithShell(href).catch((e: unknown) => console.warn('[shell] cannot open link:', e))
  }
  doc.addEventListener('click', onClick, true)
  return () => doc.removeEventListener('click', onClick, true)
}
