// What a nickname and an e-mail address must look like before they are sent.

export const NICKNAME_MIN = 3
export const NICKNAME_MAX = 32

export function isNicknameValid(nickname: string): boolean {
  const length = [...nickname.trim()].length
  return length >= NICKNAME_MIN && length <= NICKNAME_MAX
}

// The whole text must be one address: no blanks, one at sign, a dot in the domain.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

/** Empty counts as valid: the address is optional. */
export function isEmailValid(email: string): boolean {
  const text = email.trim()
  return text === '' || EMAIL.test(text)
}

export const trimmed = (value: string | null | undefined): string => (value ?? '').trim()
