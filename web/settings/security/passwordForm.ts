// The rules of the password form.

export const PASSWORD_MIN = 6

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
  if (next.length < PASSWORD_MIN) return 'Минимум 6 символов'
  if (next !== texts.repeat.trim()) return 'Пароли не совпадают'
  return null
}
