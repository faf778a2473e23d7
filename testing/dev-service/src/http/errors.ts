/**
 * An error answer of a service: the HTTP status and the body {code|error, message}.
 * `key` names the field that carries the code: the media endpoints say "error", the others "code".
 */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly key: 'code' | 'error' | undefined = undefined,
  ) {
    super(message)
  }
}

export const badRequest = (message: string, code = 'validation_error') => new ApiError(400, code, message)
export const unauthorized = (message = 'Требуется авторизация', code = 'unauthorized') =>
  new ApiError(401, code, message)
export const forbidden = (message = 'Недостаточно прав', code = 'forbidden') => new ApiError(403, code, message)
export const notFound = (message = 'Не найдено', code = 'not_found') => new ApiError(404, code, message)
export const conflict = (code: string, message: string) => new ApiError(409, code, message)
