// The files a composer holds until they are sent: limits, previews and their object URLs.
import { computed, shallowRef } from 'vue'
import { randomUuid } from '@/core/randomUuid'
import { humanReadableSize } from '../attachments/attachmentText'
import { revokePreviews, type PendingAttachment, type PendingAttachmentType } from './pendingAttachment'

export const MAX_PENDING_FILES = 10
export const MAX_FILE_BYTES = 30 * 1024 * 1024
export const TOO_MANY_FILES_ERROR = `Можно прикрепить не более ${MAX_PENDING_FILES} файлов`
export const TOO_LARGE_SUFFIX = 'превышает 30 МБ'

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

/**
 * The label of a pending file: the extension upper-cased, "FILE" when the name has none (unlike a
 * sent file's box, which falls back to the whole name).
 */
export function extensionLabel(name: string): string {
  const dot = name.lastIndexOf('.')
  const ext = dot >= 0 ? name.slice(dot + 1) : ''
  return ext ? ext.toUpperCase() : 'FILE'
}

/** Where the list lives: a conversation's draft, or the composer's own list without one. */
export interface PendingList {
  value: readonly PendingAttachment[]
}

export function usePendingAttachments(list: PendingList = shallowRef<readonly PendingAttachment[]>([])) {
  const items = computed(() => list.value)
  const set = (next: readonly PendingAttachment[]) => {
    list.value = next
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
        id: randomUuid(),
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
    revokePreviews([item])
    set(items.value.filter((i) => i !== item))
  }

  function clear(): void {
    revokePreviews(items.value)
    set([])
  }

  return {
    pending: items,
    hasPending: computed(() => items.value.length > 0),
    canAddMore: computed(() => items.value.length < MAX_PENDING_FILES),
    addFiles,
    remove,
    clear,
    humanReadableSize,
  }
}
