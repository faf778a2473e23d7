// The rules of the password form.

export const PASSWORD_MIN = 6
export const PASSWORD_TOO_SHORT = 'Минимум 6 символов'
export const PASSWORDS_DIFFER = 'Пароли не совпадают'
export const CURRENT_PASSWORD_MISSING = 'Введите текущий пароль'

export interface PasswordTexts {
  current: string
  next: string
  repeat: string
}

export function passwordFormValid(texts: PasswordTexts, hasPassword: boolean): boolean {
  const next = texts.next.trim()
  return (
    next.length >= PASSWORD_MIN &&
    next === texts.repeat.trim() &&
    (!hasPassword || texts.current.trim() !== '')
  )
}

/** The message that stops a submit, or null to send it. */
export function passwordFormError(texts: PasswordTexts): string | null {
  const next = texts.next.trim()
  if (next.length < PASSWORD_MIN) return PASSWORD_TOO_SHORT
  if (next !== texts.repeat.trim()) return PASSWORDS_DIFFER
  return null
}

/**
 * Why the form cannot be sent yet, said as the person types: nothing before the new password is
 * begun, nor about the repeat before it is begun.
 */
export function passwordFormHint(texts: PasswordTexts, hasPassword: boolean): string | null {
  const next = texts.next.trim()
  const repeat = texts.repeat.trim()
  if (!next && !repeat) return null
  if (next.length < PASSWORD_MIN) return PASSWORD_TOO_SHORT
  if (!repeat) return null
  if (next !== repeat) return PASSWORDS_DIFFER
  if (hasPassword && !texts.current.trim()) return CURRENT_PASSWORD_MISSING
  return null
}
