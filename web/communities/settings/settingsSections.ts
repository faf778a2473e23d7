export const SETTINGS_SECTIONS = [
  { key: 'general', label: 'Основное' },
  { key: 'roles', label: 'Роли' },
  { key: 'members', label: 'Участники' },
  { key: 'invites', label: 'Приглашения' },
] as const

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]['key']

/** The form of the role editor. */
export interface RoleDraft {
  name: string
  color: number
  position: number
  permissions: number
  mentionable: boolean
  showSeparately: boolean
}

export const newRoleDraft = (): RoleDraft => ({
  name: '',
  color: 0x6366f1,
  position: 0,
  permissions: 0,
  mentionable: false,
  showSeparately: true,
})
