import { reactive } from 'vue'
import { toast } from '../toast'
import { isDesktopShell } from '../shell/bridge'
import { relaunch } from '../shell/process'
import { check, downloadAndInstall, type UpdateInfo } from '../shell/updater'

export type UpdaterStatus =
  'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'done' | 'error'

export interface UpdaterState {
  status: UpdaterStatus
  version?: string
  date?: string | null
  notes?: string | null
  progress?: number
  total?: number
  error?: string
}

const state = reactive<UpdaterState>({ status: 'idle' })
let pending: UpdateInfo | null = null

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e))

async function checkForUpdate(): Promise<void> {
  if (state.status === 'checking') return
  if (!isDesktopShell()) {
    state.status = 'idle'
    return
  }
  state.status = 'checking'
  try {
    const update = await check()
    if (!update) {
      state.status = 'idle'
      return
    }
    pending = update
    Object.assign(state, {
      status: 'available',
      version: update.version,
      date: update.date,
      notes: update.body,
    })
  } catch (e) {
    console.error('[updater] check failed:', e)
    Object.assign(state, { status: 'error', error: messageOf(e) })
    toast.error('Не удалось проверить наличие обновлений', {
      description: 'Сервер обновлений недоступен. Попробуйте позже.',
    })
  }
}

async function installUpdate(): Promise<void> {
  if (!pending) return
  Object.assign(state, { status: 'downloading', progress: 0 })
  let received = 0
  let total: number | undefined
  try {
    await downloadAndInstall((e) => {
      if (e.event === 'Started') {
        total = e.contentLength ?? undefined
      } else if (e.event === 'Progress') {
        received += e.chunkLength
        state.status = 'downloading'
        state.progress = total ? Math.round((received / total) * 100) : 0
        state.total = total
      } else if (e.event === 'Finished') {
        state.status = 'installing'
      }
    })
    state.status = 'done'
    await relaunch()
  } catch (e) {
    console.error('[updater] install failed:', e)
    Object.assign(state, { status: 'error', error: messageOf(e) })
    toast.error('Не удалось установить обновление', { description: 'Попробуйте ещё раз позже.' })
  }
}

function dismiss(): void {
  if (state.status === 'available') state.status = 'idle'
}

export function useAutoUpdate() {
  return { state, checkForUpdate, installUpdate, dismiss }
}
