import { invoke, pluginCommand } from './bridge'

/** Starts the program again; the answer never comes when it works. */
export async function relaunch(): Promise<void> {
  await invoke(pluginCommand('process', 'restart'))
}
