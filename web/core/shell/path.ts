import { invoke, pluginCommand } from './bridge'

export type BaseDirectory = 'AppConfig' | 'AppData' | 'AppLocalData' | 'AppLog' | 'Download' | 'Home' | 'Temp'

const cmd = (name: string) => pluginCommand('path', name)

export async function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>(cmd('resolve_directory'), { directory })
}

export const appDataDir = () => resolveDirectory('AppData')
export const appConfigDir = () => resolveDirectory('AppConfig')
export const downloadDir = () => resolveDirectory('Download')

export async function join(...paths: string[]): Promise<string> {
  return invoke<string>(cmd('join'), { paths })
}
export async function basename(path: string): Promise<string> {
  return invoke<string>(cmd('basename'), { path })
}
export async function dirname(path: string): Promise<string> {
  return invoke<string>(cmd('dirname'), { path })
}
export async function extname(path: string): Promise<string> {
  return invoke<string>(cmd('extname'), { path })
}
export async function normalize(path: string): Promise<string> {
  return invoke<string>(cmd('normalize'), { path })
}
export async function resolve(...paths: string[]): Promise<string> {
  return invoke<string>(cmd('resolve'), { paths })
}
export async function isAbsolute(path: string): Promise<boolean> {
  return (await invoke<boolean>(cmd('is_absolute'), { path })) === true
}
