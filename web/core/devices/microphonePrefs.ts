// Device preferences for every microphone capture of the application: which input to use and the
// processing switches. They belong to the device, not to the account, so sign-out keeps them.
import { ref, type Ref } from 'vue'
import { isDeviceMissing } from './deviceErrors'

export const MICROPHONE_KEY = 'kavro_desktop_microphone_v1'
export const RNNOISE_KEY = 'kavro_desktop_rnnoise_v1'
export const ECHO_KEY = 'kavro_desktop_echo_v1'
export const AGC_KEY = 'kavro_desktop_agc_v1'

export const DEFAULT_MICROPHONE = 'default'

export interface MicrophoneDevice {
  deviceId: string
  label: string
}

/** "missing": the system has no microphone at all (none to ask a permission for). */
export type MicrophonePermissionState =
  'unknown' | 'unsupported' | 'granted' | 'denied' | 'prompt' | 'missing'

// Errors after which asking again is pointless until the user changes something.
const DENIED_ERRORS = new Set([
  'NotAllowedError',
  'PermissionDeniedError',
  'SecurityError',
  'OverconstrainedError',
])

function readSwitch(key: string): boolean {
  try {
    const raw = localStorage.getItem(key)
    if (raw === null || raw === '') return true
    return raw === '1'
  } catch {
    return true
  }
}

function writeSwitch(key: string, on: boolean): void {
  try {
    localStorage.setItem(key, on ? '1' : '0')
  } catch {
    /* storage unavailable: the value lasts as long as the page */
  }
}

function readDevice(): string {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(MICROPHONE_KEY) ?? 'null')
    const id = (parsed as { selectedDeviceId?: unknown } | null)?.selectedDeviceId
    return typeof id === 'string' && id !== '' ? id : DEFAULT_MICROPHONE
  } catch {
    return DEFAULT_MICROPHONE
  }
}

const selectedDeviceId = ref(readDevice())
const rnnoiseEnabled = ref(readSwitch(RNNOISE_KEY))
const echoCancellationEnabled = ref(readSwitch(ECHO_KEY))
const autoGainControlEnabled = ref(readSwitch(AGC_KEY))
const devices = ref<MicrophoneDevice[]>([])
const permission = ref<MicrophonePermissionState>('unknown')
const loadingDevices = ref(false)

export function setSelectedMicrophoneDevice(id: string): void {
  selectedDeviceId.value = id || DEFAULT_MICROPHONE
  try {
    localStorage.setItem(MICROPHONE_KEY, JSON.stringify({ selectedDeviceId: selectedDeviceId.value }))
  } catch {
    /* storage unavailable */
  }
}

function switchSetter(value: Ref<boolean>, key: string) {
  return (on: boolean) => {
    value.value = on
    writeSwitch(key, on)
  }
}

export const setRnnoiseEnabled = switchSetter(rnnoiseEnabled, RNNOISE_KEY)
export const setEchoCancellationEnabled = switchSetter(echoCancellationEnabled, ECHO_KEY)
export const setAutoGainControlEnabled = switchSetter(autoGainControlEnabled, AGC_KEY)

export const getSelectedMicrophoneId = (): string => selectedDeviceId.value
export const isRnnoiseEnabled = (): boolean => rnnoiseEnabled.value
export const isEchoCancellationEnabled = (): boolean => echoCancellationEnabled.value
export const isAutoGainEnabled = (): boolean => autoGainControlEnabled.value

export interface MicrophoneCaptureDefaults {
  noiseSuppression: boolean
  echoCancellation: boolean
  autoGainControl: boolean
  deviceId: string
}

/**
 * The capture settings of every room's microphone (calls and voice channels), read when the room is
 * made: the browser's own suppression is off while RNNoise does the work.
 */
export function microphoneCaptureDefaults(): MicrophoneCaptureDefaults {
  return {
    noiseSuppression: !isRnnoiseEnabled(),
    echoCancellation: isEchoCancellationEnabled(),
    autoGainControl: isAutoGainEnabled(),
    deviceId: getSelectedMicrophoneId() || DEFAULT_MICROPHONE,
  }
}

async function askPermission(media: MediaDevices): Promise<MicrophonePermissionState> {
  try {
    const stream = await media.getUserMedia({ audio: true })
    for (const track of stream.getTracks()) track.stop()
    return 'granted'
  } catch (e) {
    if (isDeviceMissing(e)) return 'missing'
    const name = (e as { name?: unknown } | null)?.name
    return typeof name === 'string' && DENIED_ERRORS.has(name) ? 'denied' : 'prompt'
  }
}

export async function refreshMicrophones(): Promise<MicrophoneDevice[]> {
  const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
  if (!media || typeof media.enumerateDevices !== 'function') {
    permission.value = 'unsupported'
    devices.value = []
    return []
  }
  loadingDevices.value = true
  try {
    if (permission.value !== 'granted') permission.value = await askPermission(media)
    if (permission.value === 'granted') {
      const all = await media.enumerateDevices()
      devices.value = all
        .filter((d) => d.kind === 'audioinput')
        .map((d) => ({ deviceId: d.deviceId, label: d.label || 'Микрофон' }))
      const selected = selectedDeviceId.value
      if (!devices.value.some((d) => d.deviceId === selected)) setSelectedMicrophoneDevice(DEFAULT_MICROPHONE)
      // Unplugged since the permission was given: the next refresh asks again.
      if (devices.value.length === 0) permission.value = 'missing'
    } else {
      devices.value = []
    }
  } catch {
    devices.value = []
  } finally {
    loadingDevices.value = false
  }
  return devices.value
}

export function useMicrophonePrefs() {
  return {
    selectedDeviceId,
    devices,
    permission,
    loadingDevices,
    refreshMicrophones,
    setSelectedMicrophoneDevice,
    rnnoiseEnabled,
    setRnnoiseEnabled,
    echoCancellationEnabled,
    setEchoCancellationEnabled,
    autoGainControlEnabled,
    setAutoGainControlEnabled,
  }
}
