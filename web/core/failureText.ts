// What a person reads of a failure. The service words its refusals in Russian, and so do we; an
// HTTP status text, "Request failed", the browser's "Failed to fetch" or a library's English
// never reach the screen: they go to the log, and the person gets the caller's Russian text.
import { appLog } from './shell/log'

export function isRussianText(text: string): boolean {
  return /[а-яё]/i.test(text)
}

/** The message itself when it is Russian, else the fallback. */
export function russianOr(message: string, fallback: string): string {
  const text = message.trim()
  return isRussianText(text) ? text : fallback
}

/** The error's own message when it is Russian, else `fallback`; with `logAs`, the original is logged under it. */
export function failureText(e: unknown, fallback: string, logAs?: string): string {
  if (logAs) appLog('error', logAs, e)
  return russianOr(e instanceof Error ? e.message : '', fallback)
}
