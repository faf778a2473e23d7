import { invoke, listen, pluginCommand, type UnlistenFn } from './bridge'

const cmd = (name: string) => pluginCommand('updater', name)

export interface UpdateInfo {
  version: string
  currentVersion: string
  date: string | null
  body: string | null
}

export type DownloadEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

export const UPDATER_PROGRESS_EVENT = 'updater://progress'

/** The offered update, or null when the program is up to date. */
export async function check(): Promise<UpdateInfo | null> {
  return (await invoke<UpdateInfo | null>(cmd('check'))) ?? null
}

async function withProgress(run: () => Promise<unknown>, onEvent?: (e: DownloadEvent) => void) {
  let unlisten: UnlistenFn | undefined
  if (onEvent) unlisten = await listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, (e) => onEvent(e.payload))
  try {
    await run()
  } finally {
    unlisten?.()
  }
}

export async function downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
  await withProgress(() => invoke(cmd('download_and_install')), onEvent)
}

export async function download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
  await withProgress(() => invoke(cmd('download')), onEvent)
}

export async function install(): Promise<void> {
  await invoke(cmd('install'))
}
