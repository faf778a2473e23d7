// The names in the community service's records — of communities, channels, categories, roles,
// members and guest links — come in as names: texts without bidirectional controls (core/bidi.ts).
// A name that is not a text at all reads as empty, so no view meets a number or an object where it
// expects a name. Everything else of a record stays as the service sent it, and a record whose
// names need nothing is passed on as it is, not copied (a list of tens of thousands of members).
import { withoutBidiControls } from '../bidi'

type Loose = Record<string, unknown>

export const COMMUNITY_NAMES = ['name'] as const
export const MEMBER_NAMES = ['nickname'] as const
export const INVITE_NAMES = ['channel_name', 'role_name'] as const
export const INVITE_INFO_NAMES = ['community_name', 'channel_name'] as const

/** The record with the given fields as names. */
export function withNames<T>(record: T, keys: readonly string[]): T {
  if (typeof record !== 'object' || record === null || Array.isArray(record)) return record
  let out: Loose | null = null
  for (const key of keys) {
    const value = (record as Loose)[key]
    if (value === undefined || value === null) continue
    const name = typeof value === 'string' ? withoutBidiControls(value) : ''
    if (name === value) continue
    out ??= { ...(record as Loose) }
    out[key] = name
  }
  return (out ?? record) as T
}

export const listWithNames = <T>(list: T[], keys: readonly string[]): T[] =>
  list.map((r) => withNames(r, keys))
