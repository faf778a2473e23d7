import { invoke, pluginCommand } from './bridge'

/** Opens an address or an existing file with the system's default handler. */
export async function openWithShell(path: string, openWith?: string): Promise<void> {
  await invoke(pluginCommand('shell', 'open'), openWith ? { path, with: openWith } : { path })
}
