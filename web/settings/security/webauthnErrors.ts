// The browser's WebAuthn refusals in Russian: its own (English) words go to the log only.

/** A refusal that the person caused (cancelled or let the prompt time out): nothing to show. */
export function isWebAuthnCancel(error: unknown): boolean {
  return error instanceof DOMException && (error.name === 'NotAllowedError' || error.name === 'AbortError')
}

const TEXTS: Record<string, string> = {
  InvalidStateError: 'Этот passkey уже сохранён на устройстве',
  NotSupportedError: 'Устройство не поддерживает такие passkey',
  SecurityError: 'Passkey недоступны для этого адреса приложения',
  ConstraintError: 'Устройство не может создать такой passkey',
}

/** The text for a failed WebAuthn call, or the fallback for anything unknown. */
export function webAuthnErrorText(error: unknown, fallback: string): string {
  if (error instanceof DOMException) return TEXTS[error.name] ?? fallback
  return fallback
}
