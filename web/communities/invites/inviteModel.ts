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

/**
 * A count as the service sends it: a whole number from 0. Anything else (negative, a text, not a
 * number at all) reads as 0, and a count past any real one stops at the largest whole number a
 * double holds exactly, so no view shows "NaN", "Infinity" or "1e+308".
 */
export function wholeCount(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return 0
  return Math.min(Number.MAX_SAFE_INTEGER, Math.floor(value))
}

/** A short text field (a code, an id, a date): a text of up to `max` characters, else empty. */
export const shortText = (value: unknown, max = 256): string =>
  typeof value === 'string' && value.length <= max ? value : ''

const STATUSES = new Set(['active', 'revoked', 'expired', 'full'])
const nameOrNull = (value: unknown) => (typeof value === 'string' ? value : null)

/**
 * The service's list answer as invite records, every field of the type the views read whatever
 * was sent; entries without an id are dropped.
 */
export function asInvites(list: readonly unknown[]): GuestInviteRecord[] {
  const out: GuestInviteRecord[] = []
  for (const x of list) {
    const r = (x && typeof x === 'object' ? x : {}) as Record<string, unknown>
    if (typeof r.id !== 'string' || !r.id) continue
    const revoked = r.revoked === true
    out.push({
      id: r.id,
      code: shortText(r.code),
      channel_id: shortText(r.channel_id),
      channel_name: nameOrNull(r.channel_name),
      guest_role_id: typeof r.guest_role_id === 'string' && r.guest_role_id ? r.guest_role_id : null,
      role_name: nameOrNull(r.role_name),
      expires_at: shortText(r.expires_at),
      max_guests: wholeCount(r.max_guests),
      used_guests: wholeCount(r.used_guests),
      session_max_seconds: wholeCount(r.session_max_seconds),
      revoked,
      status:
        typeof r.status === 'string' && STATUSES.has(r.status) ? r.status : revoked ? 'revoked' : 'active',
      created_at: shortText(r.created_at),
    })
  }
  return out
}
