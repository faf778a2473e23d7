// Colour and initials of an avatar without a picture. Written out in full so that the style
// scanner finds every class.
export const AVATAR_COLOR_CLASSES = [
  'bg-violet-500 dark:bg-violet-600',
  'bg-blue-500 dark:bg-blue-600',
  'bg-emerald-500 dark:bg-emerald-600',
  'bg-amber-500 dark:bg-amber-600',
  'bg-pink-500 dark:bg-pink-600',
  'bg-cyan-500 dark:bg-cyan-600',
  'bg-indigo-500 dark:bg-indigo-600',
] as const

export type AvatarColorClass = (typeof AVATAR_COLOR_CLASSES)[number]

/**
 * A number picks its colour directly; a text by the sum of its characters. The same user always
 * gets the same colour, but 7 and "7" do not.
 */
export function avatarColorClass(value: number | string): AvatarColorClass {
  let n = 0
  if (typeof value === 'number') n = value
  else for (const ch of String(value ?? '')) n += ch.charCodeAt(0)
  // A negative or fractional number indexes nothing and takes the first colour.
  return AVATAR_COLOR_CLASSES[n % AVATAR_COLOR_CLASSES.length] ?? AVATAR_COLOR_CLASSES[0]
}

/** One or two upper-case letters of the first two words, "?" for a blank text. */
export function initialsOf(text: string | null | undefined): string {
  const words = (text ?? '').trim().split(/\s+/).filter(Boolean)
  if (words.length === 0) return '?'
  const first = (w: string) => (Array.from(w)[0] ?? '').toUpperCase()
  return words.length === 1 ? first(words[0]) : first(words[0]) + first(words[1])
}
