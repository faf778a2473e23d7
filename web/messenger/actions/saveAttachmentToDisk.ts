// Saving one media item of a message to a file the user picks. In the desktop shell the native
// side downloads it and reports through "download-progress"; one toast follows the download from
// progress to success or error. In a browser, the browser downloads it.
import { invoke, isDesktopShell, listen, type UnlistenFn } from '@/core/shell/bridge'
import { save } from '@/core/shell/dialog'
import { openWithShell } from '@/core/shell/shell'
import { withoutBidiControls } from '@/core/bidi'
import { getSignedMediaUrl } from '@/core/services/mediaApi'
import { toast } from '@/core/toast'

export interface SaveAttachmentInput {
  mediaId: string
  fileName: string
  fileSize?: number | null
  /** Not used for saving. */
  mimeType?: string | null
}

export interface SaveAttachmentResult {
  filePath: string
  fileName: string
}

export interface DownloadProgress {
  download_id: string
  downloaded: number
  total: number
  status: 'start' | 'progress' | 'done' | 'error'
  message: string | null
}

export const DOWNLOAD_PROGRESS_EVENT = 'download-progress'
export const UNKNOWN_ERROR_TEXT = 'Неизвестная ошибка'

const UNITS = ['B', 'KB', 'MB', 'GB'] as const

export function formatFileSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${String(Math.round(value * 10) / 10)} ${UNITS[unit]}`
}

export function newDownloadId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`
}

/** One filter for the name's extension, or every file when the name has none. */
export function saveFilters(fileName: string): Array<{ name: string; extensions: string[] }> {
  const dot = fileName.lastIndexOf('.')
  const ext = dot > 0 ? fileName.slice(dot + 1) : ''
  if (!ext) return [{ name: 'Все файлы', extensions: ['*'] }]
  return [{ name: ext.toUpperCase(), extensions: [ext.toLowerCase()] }]
}

/**
 * The name the save dialog starts with. The name comes from the sender, so it is cut to its last
 * path segment: the dialog must open where the user works, never in a folder the name points at.
 */
export function suggestedFileName(fileName: string): string {
  const base = withoutBidiControls(fileName.split(/[/\\]/).pop() ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .trim()
  return base === '' || base === '.' || base === '..' ? 'file' : base
}

function failureText(reason: unknown): string {
  const text = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : ''
  return text || UNKNOWN_ERROR_TEXT
}

function isProgress(value: unknown): value is DownloadProgress {
  if (typeof value !== 'object' || value === null) return false
  const p = value as Record<string, unknown>
  return typeof p.download_id === 'string' && typeof p.status === 'string'
}

// How long the object URL of a browser save stays valid: the click only starts the download.
const OBJECT_URL_LIFETIME_MS = 60_000

// The signed address is on the service's origin, where Chromium ignores an anchor's download name
// and the service answers "inline": a plain link would open the file in place of the application.
// The bytes are fetched and handed over as a same-origin object URL instead.
async function saveInBrowser(url: string, fileName: string): Promise<void> {
  let blob: Blob
  try {
    const res = await fetch(url)
    if (!res.ok) throw new Error(`HTTP ${String(res.status)}`)
    blob = await res.blob()
  } catch (e) {
    toast.error(`Не удалось сохранить ${fileName}`, { description: failureText(e) })
    throw e
  }
  const objectUrl = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = objectUrl
  a.download = fileName
  a.rel = 'noopener'
  a.style.display = 'none'
  document.body.appendChild(a)
  try {
    a.click()
  } finally {
    a.remove()
    setTimeout(() => URL.revokeObjectURL(objectUrl), OBJECT_URL_LIFETIME_MS)
  }
}

export async function saveAttachmentToDisk(input: SaveAttachmentInput): Promise<SaveAttachmentResult | null> {
  const { mediaId } = input
  const fileName = withoutBidiControls(input.fileName)
  const fileSize = input.fileSize && input.fileSize > 0 ? input.fileSize : 0
  const { accessUrl } = await getSignedMediaUrl(mediaId)

  if (!isDesktopShell()) {
    await saveInBrowser(accessUrl, fileName)
    return null
  }

  const defaultPath = suggestedFileName(fileName)
  const path = await save({ title: 'Сохранить файл', defaultPath, filters: saveFilters(defaultPath) })
  if (typeof path !== 'string' || !path) return null

  const downloadId = newDownloadId()
  const toastId = `download-${downloadId}`
  let unlisten: UnlistenFn | null = null
  // The start request while it is under way: a cancel that overtakes it is sent again after it,
  // or the native side would not yet know the id and the download would run on.
  let starting: Promise<unknown> | null = null
  // Once the download has ended or was cancelled nothing of it changes the toast: an event that
  // was already under way must not turn a cancelled or failed save into a success.
  let finished = false
  const stop = () => {
    finished = true
    unlisten?.()
    unlisten = null
  }

  const showError = (description: string) =>
    toast.error(`Не удалось сохранить ${fileName}`, {
      id: toastId,
      description,
      duration: undefined,
      action: undefined,
      cancel: undefined,
    })

  const cancel = {
    label: 'Отмена',
    onClick: () => {
      stop()
      const abort = () =>
        invoke('cancel_download', { downloadId }).catch((e: unknown) =>
          console.error('[downloads] cancel failed:', e),
        )
      void abort()
      if (starting) void starting.then(abort, () => undefined)
      toast.dismiss(toastId)
    },
  }
  toast.loading(`Скачивание ${fileName}…`, {
    id: toastId,
    description: fileSize > 0 ? formatFileSize(fileSize) : '',
    duration: Infinity,
    cancel,
  })

  const onProgress = (p: DownloadProgress) => {
    if (finished || p.download_id !== downloadId) return
    if (p.status === 'start' || p.status === 'progress') {
      const downloaded = Number(p.downloaded) || 0
      const total = Number(p.total) > 0 ? Number(p.total) : fileSize
      const description =
        total > 0
          ? `${String(Math.round((downloaded / total) * 100))}% · ${formatFileSize(downloaded)} из ${formatFileSize(total)}`
          : formatFileSize(downloaded)
      toast.loading(`Скачивание ${fileName}…`, { id: toastId, description, duration: Infinity, cancel })
      return
    }
    stop()
    if (p.status === 'done') {
      toast.success(`Сохранено: ${fileName}`, {
        id: toastId,
        description: undefined,
        duration: undefined,
        action: {
          label: 'Открыть',
          onClick: () =>
            void openWithShell(path).catch((e: unknown) => console.error('[downloads] open failed:', e)),
        },
        cancel: {
          label: 'Открыть папку',
          onClick: () =>
            void invoke('reveal_in_folder', { path }).catch((e: unknown) =>
              console.error('[downloads] reveal failed:', e),
            ),
        },
      })
    } else {
      showError(p.message || UNKNOWN_ERROR_TEXT)
    }
  }

  try {
    unlisten = await listen<unknown>(DOWNLOAD_PROGRESS_EVENT, (e) => {
      if (isProgress(e.payload)) onProgress(e.payload)
    })
    // Cancelled while the listener was being set up: nothing was started.
    if (finished) {
      stop()
      return null
    }
    // The path goes to the native side exactly as the user picked it.
    starting = invoke('save_remote_file', { url: accessUrl, path, downloadId })
    await starting
  } catch (e) {
    const over = finished
    stop()
    if (!over) showError(failureText(e))
    throw e
  }
  return { filePath: path, fileName }
}
