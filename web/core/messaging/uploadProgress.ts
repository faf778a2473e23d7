// Progress of the files of media messages being sent, by client message id, for the attachment
// view. Every change replaces the map, so a view that reads it updates.
import { shallowRef } from 'vue'
import { registerSessionReset } from '../session/sessionReset'
import type { MediaUploadResult } from '../services/mediaApi'

export type UploadStatus = 'pending' | 'uploading' | 'done' | 'failed'

export interface UploadEntry {
  clientMessageId: string
  fileIndex: number
  fileName: string
  fileSize: number
  mimeType: string
  localUrl: string
  progress: number
  status: UploadStatus
  mediaId?: string
  mediaType?: string
  width?: number
  height?: number
  error?: string
}

export interface UploadFileInfo {
  fileName: string
  fileSize: number
  mimeType: string
  localUrl: string
}

const entries = shallowRef(new Map<string, UploadEntry[]>())

registerSessionReset('upload progress', () => {
  entries.value = new Map()
})

function change(clientMessageId: string, edit: (group: UploadEntry[]) => UploadEntry[] | null): void {
  const group = entries.value.get(clientMessageId)
  if (!group) return
  const next = edit(group)
  if (!next) return
  const map = new Map(entries.value)
  map.set(clientMessageId, next)
  entries.value = map
}

function changeEntry(clientMessageId: string, index: number, fields: Partial<UploadEntry>): void {
  change(clientMessageId, (group) => {
    if (!group[index]) return null
    return group.map((e, i) => (i === index ? { ...e, ...fields } : e))
  })
}

function register(clientMessageId: string, files: UploadFileInfo[]): void {
  const map = new Map(entries.value)
  map.set(
    clientMessageId,
    files.map((f, fileIndex) => ({ clientMessageId, fileIndex, ...f, progress: 0, status: 'pending' })),
  )
  entries.value = map
}

function updateProgress(clientMessageId: string, index: number, percent: number): void {
  changeEntry(clientMessageId, index, { progress: percent, status: 'uploading' })
}

function markDone(clientMessageId: string, index: number, answer: MediaUploadResult): void {
  const fields: Partial<UploadEntry> = {
    progress: 100,
    status: 'done',
    mediaId: answer.media_id,
    mediaType: answer.media_type,
  }
  if (typeof answer.width === 'number') fields.width = answer.width
  if (typeof answer.height === 'number') fields.height = answer.height
  changeEntry(clientMessageId, index, fields)
}

function markAllDone(clientMessageId: string): void {
  change(clientMessageId, (group) => group.map((e) => ({ ...e, progress: 100, status: 'done' })))
}

function markFailed(clientMessageId: string, index: number, error: string): void {
  changeEntry(clientMessageId, index, { status: 'failed', error })
}

function cleanup(clientMessageId: string): void {
  if (!entries.value.has(clientMessageId)) return
  const map = new Map(entries.value)
  map.delete(clientMessageId)
  entries.value = map
}

const getGroup = (clientMessageId: string): UploadEntry[] | undefined => entries.value.get(clientMessageId)
const getEntry = (clientMessageId: string, index: number): UploadEntry | undefined =>
  entries.value.get(clientMessageId)?.[index]

const api = {
  entries,
  register,
  updateProgress,
  markDone,
  markAllDone,
  markFailed,
  cleanup,
  getEntry,
  getGroup,
}

export function useUploadProgress(): typeof api {
  return api
}
