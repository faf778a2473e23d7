// Lines for the program's log file as well as the page's console: what a person sees as a Russian
// text (a refused device, a failed share or call join) keeps its engine's reason here, where the
// developer reading the log finds it after the program has ended.
import { invoke, isDesktopShell, pluginCommand } from './bridge'

export type LogLevel = 'info' | 'warn' | 'error'

/** Longer texts are cut: the log keeps the reason, not a dump. */
export const MAX_LOG_TEXT = 2000

function describe(detail: unknown): string {
  if (
    detail instanceof Error ||
    (detail && typeof detail === 'object' && 'name' in detail && 'message' in detail)
  ) {
    const { name, message } = detail as { name: unknown; message: unknown }
    return message ? `${String(name)}: ${String(message)}` : String(name)
  }
  if (typeof detail === 'string') return detail
  try {
    return JSON.stringify(detail) ?? String(detail)
  } catch {
    return String(detail)
  }
}

/** The line as the log gets it: the message and each detail described, cut to a bounded length. */
export function logLine(message: string, details: unknown[]): string {
  const line = [message, ...details.map(describe)].join(' ')
  return line.length > MAX_LOG_TEXT ? `${line.slice(0, MAX_LOG_TEXT)}…` : line
}

/** Writes to the console and, inside the desktop shell, to the program's log. Never throws. */
export function appLog(level: LogLevel, message: string, ...details: unknown[]): void {
  console[level](message, ...details)
  if (!isDesktopShell()) return
  invoke(pluginCommand('log', 'log'), { level, message: logLine(message, details) }).catch(() => undefined)
}
