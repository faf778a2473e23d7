import { SETTINGS_TABS, type SettingsTab } from '../dialog/settingsTabs'

/** The page offers every tab of the dialog but the storage one. */
export const PAGE_TABS = SETTINGS_TABS.filter((t) => t.name !== 'storage')

/** The tab a `tab` query names, when the page has it; "general" otherwise. */
export function pageTabFromQuery(value: unknown): SettingsTab {
  const name = Array.isArray(value) ? value[0] : value
  return PAGE_TABS.some((t) => t.name === name && name !== 'general') ? (name as SettingsTab) : 'general'
}
