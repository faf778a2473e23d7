import { describe, expect, it, vi } from 'vitest'
import { ChatApiError } from './services/chatClient'
import { CommunityApiError } from './services/communityApi'
import { failureText } from './failureText'

const FALLBACK = 'Не удалось сохранить права'

describe('failureText', () => {
  it.each([
    [
      'the service words it in Russian',
      new CommunityApiError(403, 'forbidden', 'Недостаточно прав'),
      'Недостаточно прав',
    ],
    ['a chat service refusal', new ChatApiError(400, 'bad', ' Канал не найден '), 'Канал не найден'],
    ['a status text', new CommunityApiError(502, 'unknown_error', 'Bad Gateway'), FALLBACK],
    ['no body at all', new CommunityApiError(500, 'unknown_error', 'Request failed'), FALLBACK],
    ['a lost network', new TypeError('Failed to fetch'), FALLBACK],
    ['an empty message', new Error(''), FALLBACK],
    ['not an error', 'Недостаточно прав', FALLBACK],
    ['nothing', undefined, FALLBACK],
  ])('%s', (_case, error, shown) => {
    expect(failureText(error, FALLBACK)).toBe(shown)
  })

  it('logs the original under the given line, and only then', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const e = new TypeError('Failed to fetch')
    failureText(e, FALLBACK)
    expect(log).not.toHaveBeenCalled()
    failureText(e, FALLBACK, '[channel-settings] save failed:')
    expect(log).toHaveBeenCalledWith('[channel-settings] save failed:', e)
    log.mockRestore()
  })
})
