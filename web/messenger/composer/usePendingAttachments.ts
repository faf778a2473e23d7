// The files a composer holds until they are sent: limits, previews and their object URLs.
import { computed, shallowRef } from 'vue'

export const MAX_PENDING_FILES = 10
export const MAX_FILE_BYTES = 30 * 1024 * 1024
export const TOO_MANY_FILES_ERROR = `Можно прикрепить не более ${MAX_PENDING_FILES} файлов`
export const TOO_LARGE_SUFFIX = 'превышает 30 МБ'

export type PendingAttachmentType = 'image' | 'video' | 'audio' | 'file'

export interface PendingAttachment {
  id: string
  file: File
  type: PendingAttachmentType
  /** An object URL for pictures and videos, else empty. */
  previewUrl: string
  name: string
  size: number
  progress: number
  status: 'pending'
}

export interface AddFilesResult {
  added: number
  errors: string[]
}

export function pendingTypeOf(mime: string): PendingAttachmentType {
  if (mime.startsWith('image/')) return 'image'
  if (mime.startsWith('video/')) return 'video'
  if (mime.startsWith('audio/')) return 'audio'
  return 'file'
}

/** Byte counts of file boxes: B below 1 KB, then KB, then MB; one decimal always kept. */
export function humanReadableSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

/** The label of a file box: the extension upper-cased, "FILE" when the name has none. */
export function extensionLabel(name: string): string {
  const dot = name.lastIndexOf('.')
  const ext = dot >= 0 ? name.slice(dot + 1) : ''
  return ext ? ext.toUpperCase() : 'FILE'
}

export function usePendingAttachments() {
  const items = shallowRef<PendingAttachment[]>([])

  const revoke = (item: PendingAttachment) => {
    if (item.previewUrl) URL.revokeObjectURL(item.previewUrl)
  }
  const set = (next: PendingAttachment[]) => {
    items.value = next
  }

  function addFiles(files: Iterable<File> | ArrayLike<File>): AddFilesResult {
    const next = [...items.value]
    const errors: string[] = []
    let added = 0
    for (const file of Array.from(files)) {
      if (next.length >= MAX_PENDING_FILES) {
        errors.push(TOO_MANY_FILES_ERROR)
        break
      }
      if (file.size > MAX_FILE_BYTES) {
        errors.push(`${file.name} ${TOO_LARGE_SUFFIX}`)
        continue
      }
      const type = pendingTypeOf(file.type)
      next.push({
        id: crypto.randomUUID(),
        file,
        type,
        previewUrl: type === 'image' || type === 'video' ? URL.createObjectURL(file) : '',
        name: file.name,
        size: file.size,
        progress: 0,
        status: 'pending',
      })
      added++
    }
    if (added) set(next)
    return { added, errors }
  }

  function remove(id: string): void {
    const item = items.value.find((i) => i.id === id)
    if (!item) return
    revoke(item)
    set(items.value.filter((i) => i !== item))
  }

  function clear(): void {
    items.value.forEach(revoke)
    set([])
  }

  return {
    pending: computed(() => items.value),
    hasPending: computed(() => items.value.length > 0),
    canAddMore: computed(() => items.value.length < MAX_PENDING_FILES),
    addFiles,
    remove,
    clear,
    humanReadableSize,
  }
}
