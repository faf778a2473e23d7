// How the guest invites read: lengths of time in words, the dialog's one-line summary, the
// remaining time of a link, its status and role, and its creation date.
import { isolated } from '@/core/bidi'
import { pluralRu } from '@/core/session/plural'
import type { GuestInviteRecord } from './inviteModel'

export { pluralRu }

const EVERYONE = '@everyone'

const count = (n: number, one: string, few: string, many: string) => `${n} ${pluralRu(n, one, few, many)}`
const wholeNonNegative = (x: number) => (Number.isFinite(x) ? Math.max(0, Math.round(x)) : 0)

/** Days, hours and minutes in words, each only when not 0 (minutes also when nothing else is). */
export function formatInviteMinutes(minutes: number): string {
  const m = wholeNonNegative(minutes)
  const days = Math.floor(m / 1440)
  const hours = Math.floor((m % 1440) / 60)
  const rest = m % 60
  const parts: string[] = []
  if (days) parts.push(count(days, 'день', 'дня', 'дней'))
  if (hours) parts.push(count(hours, 'час', 'часа', 'часов'))
  if (rest || parts.length === 0) parts.push(count(rest, 'минута', 'минуты', 'минут'))
  return parts.join(' ')
}

/** Under a minute in seconds, else in whole minutes as `formatInviteMinutes`. */
export function formatInviteSeconds(seconds: number): string {
  const s = wholeNonNegative(seconds)
  if (s < 60) return count(s, 'секунда', 'секунды', 'секунд')
  return formatInviteMinutes(Math.round(s / 60))
}

export interface InviteChoice {
  expiryMinutes: number
  guests: number
  sessionSeconds: number
  /** The chosen role's name; null for "@everyone" (or a role that is no longer there). */
  roleName: string | null
}

export function inviteSummary(c: InviteChoice): string {
  const parts = [
    `действует ${formatInviteMinutes(c.expiryMinutes)}`,
    `до ${c.guests} ${pluralRu(c.guests, 'гостя', 'гостей', 'гостей')}`,
    `каждый до ${formatInviteSeconds(c.sessionSeconds)}`,
  ]
  if (c.roleName && c.roleName !== EVERYONE) parts.push(`роль «${isolated(c.roleName)}»`)
  return parts.join(' · ')
}

const timeOf = (iso: string) => Date.parse(iso)

/** The link no longer works by its time, whatever the service still calls it. */
export function isInviteExpired(expiresAt: string, now: number): boolean {
  const end = timeOf(expiresAt)
  return !Number.isNaN(end) && end <= now
}

/** The dialog's form: "осталось" and at least one minute in words. */
export function dialogRemaining(expiresAt: string, now: number): string {
  const end = timeOf(expiresAt)
  if (Number.isNaN(end)) return expiresAt
  if (end <= now) return 'истекла'
  return `осталось ${formatInviteMinutes(Math.max(1, Math.floor((end - now) / 60_000)))}`
}

/** The settings' form: whole days, hours and minutes, or the seconds of the last minute. */
export function sectionRemaining(expiresAt: string, now: number): string {
  const end = timeOf(expiresAt)
  if (Number.isNaN(end)) return expiresAt
  if (end <= now) return 'истекла'
  const s = Math.floor((end - now) / 1000)
  const days = Math.floor(s / 86_400)
  const hours = Math.floor((s % 86_400) / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  const parts: string[] = []
  if (days) parts.push(count(days, 'день', 'дня', 'дней'))
  if (hours) parts.push(count(hours, 'час', 'часа', 'часов'))
  if (minutes) parts.push(count(minutes, 'минута', 'минуты', 'минут'))
  if (parts.length === 0) parts.push(count(s % 60, 'секунда', 'секунды', 'секунд'))
  return `осталось ${parts.join(' ')}`
}

export const INVITE_STATUS_LABEL: Readonly<Record<string, string>> = {
  revoked: 'Отменена',
  expired: 'Истекла',
  full: 'Мест нет',
}
export const inviteStatusLabel = (status: string | undefined) =>
  (status && INVITE_STATUS_LABEL[status]) || 'Активна'

const filled = (text: unknown) => (typeof text === 'string' && text.trim() ? text : null)

/** The dialog's role badge: "@everyone", the role's name, or the start of its id. */
export function dialogRoleLabel(invite: GuestInviteRecord, roleName: (id: string) => string | null): string {
  const id = invite.guest_role_id
  if (!id) return EVERYONE
  return roleName(id) ?? id.slice(0, 8)
}

/** The settings' role line: the service's name, the store's, the start of the id, "@everyone". */
export function sectionRoleLabel(invite: GuestInviteRecord, roleName: (id: string) => string | null): string {
  const id = invite.guest_role_id
  return filled(invite.role_name) ?? (id ? (roleName(id) ?? id.slice(0, 8)) : EVERYONE)
}

export function inviteChannelName(
  invite: GuestInviteRecord,
  channelName: (id: string) => string | null,
): string {
  return filled(invite.channel_name) ?? channelName(invite.channel_id) ?? 'канал'
}

const CREATED_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' })

export function formatInviteCreated(iso: string): string {
  const t = timeOf(iso)
  return Number.isNaN(t) ? iso : CREATED_FORMAT.format(t)
}
