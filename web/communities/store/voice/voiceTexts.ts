// What a person reads when joining or sharing fails. Our own Russian texts are shown as they are;
// an engine's or a library's English goes to the log and the person gets a text that says what to do.
import { NATIVE_SHARE_ERROR } from '@/core/calls'
import { russianOr } from '@/core/failureText'

export { shareFailureText } from '@/core/calls'

export const VOICE_TOKEN_ERROR = 'Не удалось получить токен голосового канала'
export const VOICE_CONNECT_ERROR = 'Ошибка подключения'
export const VOICE_SHARE_ERROR = 'Не удалось начать трансляцию'
export const VOICE_NATIVE_SHARE_ERROR = NATIVE_SHARE_ERROR

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '')

/** A failed join: our own text, else the plain connection error. */
export function joinFailureText(e: unknown): string {
  return russianOr(messageOf(e), VOICE_CONNECT_ERROR)
}
