// Telling a network failure from an error the service answered: the first gets a "check your
// connection" text, the second is shown as the service worded it.

const NETWORK_FAILURE = /fetch failed|failed to fetch|networkerror|network_error|network request failed/i

export function isNetworkFailure(e: unknown): boolean {
  if (e instanceof TypeError) return true
  const message = e instanceof Error ? e.message : ''
  return NETWORK_FAILURE.test(message)
}

/** The text shown for a failed load: the network text, the error's own message, or the fallback. */
export function loadFailureText(e: unknown, networkText: string, fallback: string): string {
  if (isNetworkFailure(e)) return networkText
  if (e instanceof Error) return e.message || fallback
  return fallback
}
