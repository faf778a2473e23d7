import { russianOr } from '../failureText'
import { AuthApiError } from './authApi'

const TEXTS: Record<string, string> = {
  phone_already_taken: 'Этот номер уже зарегистрирован',
  nickname_already_taken: 'Этот никнейм занят',
  unauthorized: 'Неверный телефон или пароль',
  already_friends: 'Вы уже друзья',
  friend_request_exists: 'Заявка уже отправлена',
  callcheck_rejected: 'Неверный номер телефона',
  callcheck_rate_limited: 'Слишком много попыток. Попробуйте позже',
}

export const GENERIC_FAILURE = 'Не удалось выполнить запрос'
export const NETWORK_FAILURE = 'Не удалось связаться с сервером авторизации'

export function mapAuthError(error: unknown): string {
  if (error instanceof AuthApiError) {
    if (error.code === 'validation_error') {
      return error.message.includes('validation_error')
        ? 'Проверьте введённые данные'
        : russianOr(error.message, 'Проверьте введённые данные')
    }
    // The service words its refusals in Russian; a bare status text ("Internal Server Error") is not for people.
    return TEXTS[error.code] ?? russianOr(error.message, GENERIC_FAILURE)
  }
  if (error instanceof TypeError) return NETWORK_FAILURE
  return GENERIC_FAILURE
}
