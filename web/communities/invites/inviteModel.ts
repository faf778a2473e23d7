// A guest invite as the community service reports it, what the two places offer to make one
// (the dialog's presets and free values, the settings' form) and the creation request they send.
import type { GuestInviteFields } from '@/core/services/communityApi'
import type { Channel } from '../store/models'

export interface GuestInviteRecord {
  id: string
  code: string
  channel_id: string
  channel_name?: string | null
  /** null for "@everyone". */
  guest_role_id: string | null
  role_name?: string | null
  expires_at: string
  max_guests: number
  used_guests: number
  session_max_seconds: number
  revoked: boolean
  /** "active", "revoked", "expired" or "full". */
  status: string
  created_at: string
}

export interface Preset {
  label: string
  value: number
}

export const GUEST_INVITE_EXPIRY_PRESETS: readonly Preset[] = [
  { label: '1 час', value: 60 },
  { label: '6 часов', value: 360 },
  { label: '1 день', value: 1440 },
  { label: '7 дней', value: 10080 },
  { label: '30 дней', value: 43200 },
]
export const GUEST_SESSION_PRESETS: readonly Preset[] = [
  { label: '15 минут', value: 900 },
  { label: '30 минут', value: 1800 },
  { label: '1 час', value: 3600 },
  { label: '3 часа', value: 10800 },
  { label: '12 часов', value: 43200 },
]
export const GUEST_COUNT_PRESETS: readonly Preset[] = [1, 5, 10, 25].map((n) => ({
  label: String(n),
  value: n,
}))

export const DEFAULT_EXPIRY_MINUTES = 1440
export const DEFAULT_SESSION_SECONDS = 3600
export const DEFAULT_GUESTS = 5

export interface Unit {
  label: string
  factor: number
}
/** Minutes per unit. */
export const EXPIRY_UNITS: readonly Unit[] = [
  { label: 'минут', factor: 1 },
  { label: 'часов', factor: 60 },
  { label: 'дней', factor: 1440 },
]
/** Seconds per unit. */
export const SESSION_UNITS: readonly Unit[] = [
  { label: 'минут', factor: 60 },
  { label: 'часов', factor: 3600 },
]

/** A field's value as a number: anything that is not one counts as 0. */
export function numberOf(value: unknown): number {
  const n =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
  return Number.isFinite(n) ? n : 0
}

/** A free value in its unit, at least `min` of the base unit. */
export const customValue = (value: unknown, factor: number, min: number) =>
  Math.max(min, Math.round(numberOf(value) * factor))

/** 0 or no number reads as 1 guest. */
export const guestCount = (value: unknown) => Math.max(1, Math.round(numberOf(value)) || 1)

export function inviteRequest(c: {
  roleId: string | null
  expiryMinutes: number
  guests: unknown
  sessionSeconds: number
}): GuestInviteFields {
  return {
    guest_role_id: c.roleId || null,
    expires_in_minutes: Math.max(1, Math.round(numberOf(c.expiryMinutes))),
    max_guests: guestCount(c.guests),
    session_max_seconds: Math.max(60, Math.round(numberOf(c.sessionSeconds))),
  }
}

/** The settings section's form. */
export interface InviteDraft {
  channelId: string
  /** Empty for "@everyone". */
  guestRoleId: string
  expiryDays: number | string
  expiryHours: number | string
  expiryMinutes: number | string
  maxGuests: number | string
  sessionHours: number | string
  sessionMinutes: number | string
  sessionSeconds: number | string
}

export function newInviteDraft(channels: readonly Channel[]): InviteDraft {
  const first = channels.find((c) => c.type === 'text') ?? channels[0]
  return {
    channelId: first?.id ?? '',
    guestRoleId: '',
    expiryDays: 1,
    expiryHours: 0,
    expiryMinutes: 0,
    maxGuests: 5,
    sessionHours: 1,
    sessionMinutes: 0,
    sessionSeconds: 0,
  }
}

export function draftRequest(d: InviteDraft): GuestInviteFields {
  const n = numberOf
  return inviteRequest({
    roleId: d.guestRoleId,
    expiryMinutes: n(d.expiryDays) * 1440 + n(d.expiryHours) * 60 + n(d.expiryMinutes),
    guests: d.maxGuests,
    sessionSeconds: n(d.sessionHours) * 3600 + n(d.sessionMinutes) * 60 + n(d.sessionSeconds),
  })
}

/** The service's list answer as invite records (entries without an id are dropped). */
export const asInvites = (list: readonly unknown[]) =>
  list.filter((x): x is GuestInviteRecord => !!x && typeof (x as { id?: unknown }).id === 'string')
