import { chatServiceBaseUrl } from '../config'
import { reportAuthFailure } from '../session/sessionReset'
import { isRefreshFailure, refreshAccessToken, type RefreshResult } from '../session/authRefresh'
import { readErrorBody, readJsonBody } from '../session/fetchWithAuth'
import { getAccessToken } from '../session/tokens'

export class ChatApiError extends Error {
  override name = 'ChatApiError'
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message)
  }
}

export interface ChatRequestOptions {
  method?: string
  headers?: Record<string, string>
  body?: string
}

export interface ChatClientConfig {
  baseUrl: string
  getAccessToken: () => string | null
  /** Renews the access token; the result tells a refused refresh from a network failure. */
  refresh: () => Promise<RefreshResult>
  onAuthFailure: () => unknown
}

export interface ChatClient {
  request<T = unknown>(path: string, options?: ChatRequestOptions): Promise<T>
}

export function createChatClient(config: ChatClientConfig): ChatClient {
  const base = config.baseUrl.replace(/\/+$/, '')
  const send = (url: string, options: ChatRequestOptions, token: string | null) => {
    const headers: Record<string, string> = { 'Content-Type': 'application/json', ...options.headers }
    if (token) headers.Authorization = `Bearer ${token}`
    return fetch(url, { method: options.method ?? 'GET', headers, body: options.body })
  }
  return {
    async request<T>(path: string, options: ChatRequestOptions = {}): Promise<T> {
      const url = base + path
      let res = await send(url, options, config.getAccessToken())
      if (res.status === 401) {
        const result = await config.refresh()
        if (result.status === 'success' && result.accessToken) {
          res = await send(url, options, result.accessToken)
        } else if (isRefreshFailure(result)) {
          await config.onAuthFailure()
        }
      }
      if (!res.ok) {
        const { code, message } = await readErrorBody(res)
        throw new ChatApiError(res.status, code, message)
      }
      return (await readJsonBody<T>(res)) as T
    },
  }
}

export const chatClient = createChatClient({
  baseUrl: chatServiceBaseUrl,
  getAccessToken,
  refresh: refreshAccessToken,
  onAuthFailure: reportAuthFailure,
})

export function chatRequest<T = unknown>(path: string, options: ChatRequestOptions = {}): Promise<T> {
  const { method, headers, body } = options
  return chatClient.request<T>(path, { method, headers, body })
}

/** An answer without the shape asked for: the request failed, it did not answer "nothing". */
export class UnusableAnswerError extends Error {
  override name = 'UnusableAnswerError'
}

/**
 * The records of a {data: [...]} answer (elements that are not objects left out); any other answer
 * is an UnusableAnswerError, so a caller never mistakes it for an empty list.
 */
export function requiredListOf<T>(answer: unknown, what: string): T[] {
  const data = typeof answer === 'object' && answer !== null ? (answer as { data?: unknown }).data : undefined
  if (!Array.isArray(data)) throw new UnusableAnswerError(`${what}: the answer holds no list`)
  return data.filter((item): item is T => typeof item === 'object' && item !== null && !Array.isArray(item))
}

/** The list of a {data: [...]} answer; anything else reads as empty. */
export function listOf<T>(answer: unknown): T[] {
  const data = (answer as { data?: unknown } | null | undefined)?.data
  return Array.isArray(data) ? (data as T[]) : []
}

/** A record answered bare or wrapped as {data: record}. */
export function recordOf<T>(answer: unknown): T {
  const a = answer as { data?: unknown } | null | undefined
  if (a && typeof a === 'object' && a.data && typeof a.data === 'object' && !Array.isArray(a.data))
    return a.data as T
  return answer as T
}
