// The version line: the program's own version (its built-in configuration), asked of the desktop
// shell, or built into the page when it runs in a browser.
import { isDesktopShell } from '@/core/shell/bridge'
import { getVersion } from '@/core/shell/app'

export const VERSION_PREFIX = 'KAVRO Desktop · v'

export async function appVersion(): Promise<string> {
  if (isDesktopShell()) {
    try {
      return await getVersion()
    } catch (e) {
      console.warn('[settings] the program did not name its version:', e)
    }
  }
  return __KAVRO_VERSION__
}
