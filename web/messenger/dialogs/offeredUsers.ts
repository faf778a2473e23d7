// Which users the new-chat and new-group dialogs offer: server matches first, then the contacts
// that the typed text finds locally.
import type { ContactEntry, ContactUser } from '@/core/contacts/contactsApi'
import { contactDisplayName, contactNickname } from '@/core/contacts/userDisplay'
import { SEARCH_MIN_CHARS } from './useUserSearch'

export interface LocalFilter {
  /** The new-chat dialog also looks at nicknames. */
  byNickname: boolean
  /** Users not to offer (already chosen). */
  exclude?: ReadonlySet<string>
}

export function filterContacts(
  contacts: readonly ContactEntry[],
  text: string,
  filter: LocalFilter,
): ContactUser[] {
  const needle = text.trim().toLowerCase()
  const out: ContactUser[] = []
  for (const { user } of contacts) {
    if (filter.exclude?.has(user.id)) continue
    const found =
      !needle ||
      contactDisplayName(user).toLowerCase().includes(needle) ||
      (filter.byNickname && !!contactNickname(user)?.toLowerCase().includes(needle)) ||
      user.id.toLowerCase() === needle
    if (found) out.push(user)
  }
  return out
}

/** With a text long enough to search, the server's matches lead and a contact appears once. */
export function offeredUsers(
  text: string,
  serverMatches: readonly ContactUser[],
  local: readonly ContactUser[],
): ContactUser[] {
  if (text.trim().length < SEARCH_MIN_CHARS) return [...local]
  const seen = new Set(serverMatches.map((m) => m.id))
  return [...serverMatches, ...local.filter((u) => !seen.has(u.id))]
}
