import { currentWindowLabel, invoke, listen, pluginCommand, type UnlistenFn } from './bridge'

const cmd = (name: string) => pluginCommand('window', name)

export interface WebviewWindowOptions {
  url: string
  title?: string
  width?: number
  height?: number
  [option: string]: unknown
}

/** A window of the program, addressed by its label. */
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(cmd(name), { label: this.label, ...args })
  }

  async show(): Promise<void> {
    await this.call('show')
  }
  async hide(): Promise<void> {
    await this.call('hide')
  }
  /** A close request: the shell may only hide the window (the main one stays alive). */
  async close(): Promise<void> {
    await this.call('close')
  }
  /** Really closes the window and frees its web view. */
  async destroy(): Promise<void> {
    await this.call('destroy')
  }
  async setFocus(): Promise<void> {
    await this.call('set_focus')
  }
  async setAlwaysOnTop(value: boolean): Promise<void> {
    await this.call('set_always_on_top', { value })
  }
  async isVisible(): Promise<boolean> {
    return (await this.call<boolean>('is_visible')) === true
  }
  async isFocused(): Promise<boolean> {
    return (await this.call<boolean>('is_focused')) === true
  }
  async startDragging(): Promise<void> {
    await this.call('start_dragging')
  }
  async toggleMaximize(): Promise<void> {
    await this.call('internal_toggle_maximize')
  }
  async title(): Promise<string> {
    return this.call<string>('title')
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(currentWindowLabel())
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<string[]>(cmd('get_all_windows'))
  return (labels ?? []).map((l) => new AppWindow(l))
}

/** Opens a new web-view window of the application at a route address. */
export async function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<AppWindow> {
  await invoke(pluginCommand('webview', 'create_webview_window'), { options: { ...options, label } })
  return new AppWindow(label)
}

export const WINDOW_DESTROYED_EVENT = 'kavro://window-destroyed'

/** Calls the handler with the label of every window of the program that is destroyed. */
export function onWindowDestroyed(handler: (label: string) => void): Promise<UnlistenFn> {
  return listen<{ label?: unknown }>(WINDOW_DESTROYED_EVENT, (e) => {
    const label = e.payload?.label
    if (typeof label === 'string') handler(label)
  })
}
