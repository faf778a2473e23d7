// One Russian text for every way a capture device can fail, for every view that opens one: the
// microphone (calls, voice channels, voice messages, the settings test), the camera and a screen
// share with its sound. The browser's and the native engine's own words go to the log, never to the
// person.

export type CaptureDevice = 'microphone' | 'camera' | 'screen' | 'shareSound'

export type DeviceFailure = 'missing' | 'denied' | 'busy' | 'unsupported' | 'lost' | 'failed'

const TEXTS: Record<CaptureDevice, Record<DeviceFailure, string>> = {
  microphone: {
    missing: 'Микрофон не найден — подключите микрофон и попробуйте снова',
    denied: 'Нет доступа к микрофону — разрешите его в настройках системы и попробуйте снова',
    busy: 'Микрофон занят другой программой — закройте её и попробуйте снова',
    unsupported: 'Микрофон недоступен в этой версии приложения',
    lost: 'Связь прервалась — микрофон отключён, подключитесь снова',
    failed: 'Не удалось включить микрофон — проверьте его подключение и попробуйте снова',
  },
  camera: {
    missing: 'Камера не найдена — подключите камеру и попробуйте снова',
    denied: 'Нет доступа к камере — разрешите её в настройках системы и попробуйте снова',
    busy: 'Камера занята другой программой — закройте её и попробуйте снова',
    unsupported: 'Камера недоступна в этой версии приложения',
    lost: 'Связь прервалась — камера отключена, включите её снова',
    failed: 'Не удалось включить камеру — проверьте её подключение и попробуйте снова',
  },
  screen: {
    missing: 'Источник для демонстрации не найден — выберите другой экран или окно',
    denied: 'Нет доступа к экрану — разрешите запись экрана и попробуйте снова',
    busy: 'Экран сейчас недоступен для записи — попробуйте снова',
    unsupported: 'Демонстрация экрана недоступна в этой версии приложения',
    lost: 'Связь с комнатой прервалась — демонстрация остановлена, начните её снова',
    failed: 'Не удалось начать демонстрацию экрана — попробуйте снова',
  },
  shareSound: {
    missing: 'Звук для демонстрации недоступен в этой системе — начните демонстрацию без звука',
    denied: 'Нет доступа к звуку системы — разрешите его или начните демонстрацию без звука',
    busy: 'Звук системы занят другой программой — закройте её или начните демонстрацию без звука',
    unsupported: 'Звук демонстрации недоступен в этой системе — начните демонстрацию без звука',
    failed: 'Не удалось захватить звук — начните демонстрацию без звука',
    lost: 'Связь с комнатой прервалась — демонстрация остановлена, начните её снова',
  },
}

// The native share names the step that failed: its sound has texts of its own.
const SHARE_SOUND_STEP = /^audio capture failed\b/i

const BY_NAME: Record<string, DeviceFailure> = {
  NotFoundError: 'missing',
  DevicesNotFoundError: 'missing',
  OverconstrainedError: 'missing',
  NotAllowedError: 'denied',
  PermissionDeniedError: 'denied',
  SecurityError: 'denied',
  NotReadableError: 'busy',
  TrackStartError: 'busy',
  AbortError: 'busy',
  NotSupportedError: 'unsupported',
}

// Native texts, as the audio engine and the screen share word them.
const BY_MESSAGE: Array<[RegExp, DeviceFailure]> = [
  [
    /device not found|requested device not found|no (audio )?input device|shared window was closed/i,
    'missing',
  ],
  [/failed to find the specified monitor|out of range|invalid (window|monitor)|has zero size/i, 'missing'],
  [/connection to the media room was lost/i, 'lost'],
  [/permission denied|not allowed/i, 'denied'],
  [/device (is )?(busy|in use)|could not start (audio|video) source/i, 'busy'],
  [/not supported|unsupported|not available in this build/i, 'unsupported'],
]

function errorName(error: unknown): string {
  if (error && typeof error === 'object' && 'name' in error && typeof error.name === 'string')
    return error.name
  return ''
}

function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string') {
    return error.message
  }
  return ''
}

// What went wrong, from a DOMException's name, a bare Error whose message is such a name, or the
// native side's text.
export function classifyDeviceError(error: unknown): DeviceFailure {
  const name = errorName(error)
  if (name in BY_NAME) return BY_NAME[name]
  const message = errorMessage(error)
  if (message in BY_NAME) return BY_NAME[message]
  for (const [pattern, failure] of BY_MESSAGE) if (pattern.test(message)) return failure
  return 'failed'
}

export function deviceErrorText(error: unknown, device: CaptureDevice): string {
  const of = device === 'screen' && SHARE_SOUND_STEP.test(errorMessage(error)) ? 'shareSound' : device
  return TEXTS[of][classifyDeviceError(error)]
}

export function isDeviceMissing(error: unknown): boolean {
  return classifyDeviceError(error) === 'missing'
}
