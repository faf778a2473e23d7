// The open flags of the settings dialog and the profile setup: one shared flag each, so the
// sidebar's gear and the layout's nickname check open the dialogs that the settings area mounts,
// without core or the messenger importing that area. Sign-out closes both, so the next user never
// starts with a dialog left open.
import { ref } from 'vue'
import { registerSessionReset } from '../session/sessionReset'

const settingsOpen = ref(false)
const profileSetupOpen = ref(false)

function openSettings(): void {
  settingsOpen.value = true
}

function closeSettings(): void {
  settingsOpen.value = false
}

function openProfileSetup(): void {
  profileSetupOpen.value = true
}

function closeProfileSetup(): void {
  profileSetupOpen.value = false
}

export function useSettingsDialog() {
  return { settingsOpen, openSettings, closeSettings }
}

export function useProfileSetup() {
  return { profileSetupOpen, openProfileSetup, closeProfileSetup }
}

registerSessionReset('settings panels', () => {
  closeSettings()
  closeProfileSetup()
})
