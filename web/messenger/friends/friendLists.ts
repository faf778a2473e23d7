// The friends page's groups of the contact book and its search.
import type { ContactEntry, ContactUser } from '@/core/contacts/contactsApi'
import { contactDisplayName, contactListName, contactNickname } from '@/core/contacts/userDisplay'

const collator = new Intl.Collator('ru')

export function byName(a: ContactEntry, b: ContactEntry): number {
  return collator.compare(contactDisplayName(a.user), contactDisplayName(b.user))
}

/** The search text as the filter compares it. */
export const searchKey = (text: string) => text.trim().toLowerCase()

/** A user matches when its shown name, nickname or list name contains the key; an empty key matches all. */
export function userMatches(user: ContactUser, key: string): boolean {
  if (!key) return true
  return [contactDisplayName(user), contactNickname(user) ?? '', contactListName(user)].some((name) =>
    name.toLowerCase().includes(key),
  )
}

export interface ContactGroups {
  friends: ContactEntry[]
  addedYou: ContactEntry[]
  mine: ContactEntry[]
}

export function groupContacts(entries: readonly ContactEntry[]): ContactGroups {
  const pick = (test: (e: ContactEntry) => boolean) => entries.filter(test).sort(byName)
  return {
    friends: pick((e) => e.relationship === 'mutual'),
    addedYou: pick((e) => e.relationship === 'incoming_added'),
    mine: pick((e) => e.relationship === 'request_outgoing' || e.relationship === 'added'),
  }
}

/** An own entry is a request to cancel only when it is one and carries its id; else the contact goes. */
export function ownRequestId(entry: ContactEntry): number | null {
  return entry.relationship === 'request_outgoing' && entry.contact_request_id != null
    ? entry.contact_request_id
    : null
}
