// The settings area's views: the settings dialog and the profile setup over the main layout
// (each opens through its flag in core/app/settingsPanels.ts) and the settings page at
// "/settings". Imported by the entry before the application starts.
import { registerAppView } from '@/core/app/appViews'
import { registerRouteViews } from '@/core/app/routeViews'

registerRouteViews({ settings: () => import('./page/SettingsPage.vue') })
registerAppView('main-layout', 'settings-dialog', () => import('./dialog/SettingsDialog.vue'))
registerAppView('main-layout', 'profile-setup', () => import('./setup/ProfileSetupDialog.vue'))
