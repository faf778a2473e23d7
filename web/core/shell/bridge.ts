// Page side of the desktop bridge. The shell injects `window.__KAVRO__` into pages of its own
// origin; everywhere else (an ordinary browser, tests) it is absent and every call here rejects.

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
  windowLabel: string
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void
export type UnlistenFn = () => void

export interface KavroBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (event: ShellEvent) => void): number
  unlisten(event: string, id: number): void
  emit(event: string, payload?: unknown): Promise<void>
  windowLabel: string
}

declare global {
  interface Window {
    __KAVRO__?: KavroBridge
  }
}

export const NOT_IN_SHELL = 'not running inside the desktop shell'

function bridge(): KavroBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KAVRO__
}

/** True when the page runs inside the desktop shell (checked on every call: tests swap the bridge). */
export function isDesktopShell(): boolean {
  return bridge() !== undefined
}

/** The bridge rejects with plain text; callers get an Error carrying that text as its message. */
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason
  return new Error(typeof reason === 'string' ? reason : JSON.stringify(reason))
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge()
  if (!b) throw new Error(NOT_IN_SHELL)
  try {
    return (await b.invoke(command, args)) as T
  } catch (reason) {
    throw asError(reason)
  }
}

export function pluginCommand(plugin: string, command: string): string {
  return `plugin:${plugin}|${command}`
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge()
  if (!b) throw new Error(NOT_IN_SHELL)
  const id = b.listen(event, handler as EventHandler)
  let active = true
  return () => {
    if (!active) return
    active = false
    b.unlisten(event, id)
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  const b = bridge()
  if (!b) throw new Error(NOT_IN_SHELL)
  try {
    await b.emit(event, payload)
  } catch (reason) {
    throw asError(reason)
  }
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke(pluginCommand('event', 'emit_to'), { target, event, payload })
}

/** Label of the window this page lives in; "main" outside the shell. */
export function currentWindowLabel(): string {
  return bridge()?.windowLabel ?? 'main'
}
