// How long ago a friend was last seen, in the short form of the friends list.
const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const WEEK = 7 * DAY

const dayMonth = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short' })

/** Empty for no time or an unreadable one; a time ahead of the clock counts as just now. */
export function formatSeenAgo(at: string | null | undefined, now: number = Date.now()): string {
  if (!at) return ''
  const time = Date.parse(at)
  if (!Number.isFinite(time)) return ''
  const age = now - time
  if (age < MINUTE) return 'только что'
  if (age < HOUR) return `${Math.floor(age / MINUTE)} мин. назад`
  if (age < DAY) return `${Math.floor(age / HOUR)} ч. назад`
  if (age < WEEK) return `${Math.floor(age / DAY)} дн. назад`
  return dayMonth.format(time)
}
