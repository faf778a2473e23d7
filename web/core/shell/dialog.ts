import { invoke, pluginCommand } from './bridge'

const cmd = (name: string) => pluginCommand('dialog', name)

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export async function message(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; okLabel?: string } = {},
): Promise<void> {
  await invoke(cmd('message'), { message: text, ...options })
}

/** A path, the chosen paths (multiple), or null when cancelled. */
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>(cmd('open'), { options })
}

export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>(cmd('save'), { options })
}
