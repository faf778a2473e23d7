// How contacts are named and which friend action each relationship offers.
import { avatarColorClass, initialsOf } from '../users/avatarLook'
import { useUserStore } from '../users/userStore'
import type { ContactUser, Relationship } from './contactsApi'

export const UNNAMED_CONTACT = 'Пользователь'

const t = (v: string | null | undefined) => (v ?? '').trim()

function fullName(user: ContactUser): string {
  return [t(user.first_name), t(user.last_name)].filter(Boolean).join(' ')
}

/** The contact's own name, without what the users store knows. */
export function contactBaseName(user: ContactUser): string {
  return t(user.localAlias) || fullName(user) || t(user.nickname) || t(user.phone) || UNNAMED_CONTACT
}

export function contactDisplayName(user: ContactUser): string {
  return t(user.localAlias) || useUserStore().displayName(user.id, contactBaseName(user))
}

/** The name in list rows; empty when nothing better than the id is known. */
export function contactListName(user: ContactUser): string {
  const known = useUserStore().displayName(user.id, '')
  if (known && known !== user.id) return known
  const nick = t(user.nickname)
  return fullName(user) || (nick ? `@${nick}` : '')
}

export const contactInitials = (user: ContactUser) => initialsOf(contactDisplayName(user))
export const baseInitials = (user: ContactUser) => initialsOf(contactBaseName(user))

export function contactNickname(user: ContactUser): string | null {
  return t(user.nickname) || t(useUserStore().profileRecord(user.id)?.nickname) || null
}

/** "@nickname" of a user record or of a nickname text. */
export function nicknameHandle(
  value: Pick<ContactUser, 'nickname'> | string | null | undefined,
): string | null {
  const nick = t(typeof value === 'string' ? value : value?.nickname)
  return nick ? `@${nick}` : null
}

export const avatarColorForUser = (id: string) => avatarColorClass(id)

export function relationshipActionLabel(relationship: Relationship | string): string | null {
  switch (relationship) {
    case 'none':
      return 'Добавить в друзья'
    case 'request_incoming':
      return 'Принять'
    case 'request_outgoing':
      return 'Заявка отправлена'
    case 'mutual':
    case 'added':
      return 'В друзьях'
    case 'incoming_added':
      return 'Добавить в ответ'
    default:
      return null
  }
}

export const canSendFriendRequest = (relationship: Relationship | string) =>
  relationship === 'none' || relationship === 'request_incoming' || relationship === 'incoming_added'

export const isFriendOrPending = (relationship: Relationship | string) =>
  relationship === 'request_outgoing' || relationship === 'mutual' || relationship === 'added'
