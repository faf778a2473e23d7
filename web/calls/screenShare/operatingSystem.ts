// The system the page runs on, as the page itself can tell at once from its user agent, without
// asking the shell.

export type OperatingSystem = 'Windows' | 'macOS' | 'Linux'

export function operatingSystem(): OperatingSystem | null {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent
  if (/Windows/i.test(agent)) return 'Windows'
  if (/Mac OS X|Macintosh/i.test(agent)) return 'macOS'
  if (/Linux|X11/i.test(agent)) return 'Linux'
  return null
}

/** The system's name as the person knows it, for "версию …" in a text. */
export function operatingSystemName(): string {
  return operatingSystem() ?? 'системы'
}

/**
 * Only the Windows build captures system or application sound with a share; elsewhere the sound
 * source answers "device not found" at start, so a share with sound could only fail.
 */
export function shareSoundPossible(): boolean {
  return operatingSystem() === 'Windows'
}
