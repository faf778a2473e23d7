// The account's seven visibility settings, their defaults and who may see what.
import type { CurrentUser } from '@/core/auth/authApi'

export type PrivacyVisibility = 'everyone' | 'friends' | 'nobody'
export type PrivacyAudience = 'everyone' | 'friends' | 'me'

export type PrivacyField =
  | 'profile_visibility'
  | 'name_visibility'
  | 'nickname_visibility'
  | 'phone_visibility'
  | 'dm_visibility'
  | 'avatar_visibility'
  | 'cover_visibility'

export interface PrivacyFieldInfo {
  field: PrivacyField
  label: string
  /** Shown while the value is not "everyone". */
  hint?: string
}

export const PRIVACY_FIELDS: readonly PrivacyFieldInfo[] = [
  { field: 'profile_visibility', label: 'Кто видит мой профиль' },
  { field: 'name_visibility', label: 'Видимость имени', hint: 'Вас нельзя будет найти в поиске по имени.' },
  {
    field: 'nickname_visibility',
    label: 'Видимость никнейма',
    hint: 'Вас нельзя будет найти в поиске по никнейму.',
  },
  {
    field: 'phone_visibility',
    label: 'Видимость телефона',
    hint: 'Вас нельзя будет найти в поиске по телефону.',
  },
  { field: 'dm_visibility', label: 'Личные сообщения' },
  { field: 'avatar_visibility', label: 'Видимость аватарки' },
  { field: 'cover_visibility', label: 'Видимость обложки' },
]

export type PrivacyValues = Record<PrivacyField, PrivacyVisibility>

export const PRIVACY_DEFAULTS: Readonly<PrivacyValues> = {
  profile_visibility: 'friends',
  name_visibility: 'everyone',
  nickname_visibility: 'everyone',
  phone_visibility: 'friends',
  dm_visibility: 'everyone',
  avatar_visibility: 'friends',
  cover_visibility: 'friends',
}

export const PRIVACY_OPTIONS: ReadonlyArray<{ label: string; value: PrivacyVisibility }> = [
  { label: 'Все', value: 'everyone' },
  { label: 'Друзья', value: 'friends' },
  { label: 'Никто', value: 'nobody' },
]

export const PRIVACY_AUDIENCES: ReadonlyArray<{ label: string; value: PrivacyAudience }> = [
  { label: 'Все', value: 'everyone' },
  { label: 'Друзья', value: 'friends' },
  { label: 'Я', value: 'me' },
]

const isVisibility = (v: unknown): v is PrivacyVisibility =>
  v === 'everyone' || v === 'friends' || v === 'nobody'

/** The user's values; one outside the three known ones reads as the field's default. */
export function privacyValuesOf(user: CurrentUser | null): PrivacyValues {
  const out = { ...PRIVACY_DEFAULTS }
  for (const { field } of PRIVACY_FIELDS) {
    const v = user?.[field]
    if (isVisibility(v)) out[field] = v
  }
  return out
}

export function visibleTo(value: PrivacyVisibility, audience: PrivacyAudience): boolean {
  if (audience === 'me') return true
  if (audience === 'friends') return value !== 'nobody'
  return value === 'everyone'
}
