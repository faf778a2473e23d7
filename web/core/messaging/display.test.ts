import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  dayKey,
  formatDayLabel,
  formatTime,
  linkifyText,
  messagePreviewText,
  shouldShowMessageHeader,
} from './display'
import type { ChatMessage } from './models'

afterEach(() => {
  vi.useRealTimers()
})

describe('times and days', () => {
  it('formats the time with two-digit hours and minutes; an unparsable time is empty', () => {
    expect(formatTime(new Date(2024, 2, 5, 9, 7).toISOString())).toBe('09:07')
    expect(formatTime('not a time')).toBe('')
  })

  it('labels today, yesterday, this year without the year and another year with it', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date(2024, 0, 1, 0, 30))
    expect(formatDayLabel(new Date(2024, 0, 1, 0, 5).toISOString())).toBe('Сегодня')
    // across the turn of the year
    expect(formatDayLabel(new Date(2023, 11, 31, 23, 59).toISOString())).toBe('Вчера')
    vi.setSystemTime(new Date(2024, 6, 10, 12))
    expect(formatDayLabel(new Date(2024, 2, 5, 12).toISOString())).toBe('5 марта')
    expect(formatDayLabel(new Date(2023, 2, 5, 12).toISOString())).toMatch(/^5 марта 2023/)
    expect(formatDayLabel('')).toBe('')
  })

  it('day keys are equal within a local day only', () => {
    const a = new Date(2024, 2, 5, 0, 1).toISOString()
    const b = new Date(2024, 2, 5, 23, 59).toISOString()
    const c = new Date(2024, 2, 6, 0, 0).toISOString()
    expect(dayKey(a)).toBe(dayKey(b))
    expect(dayKey(a)).not.toBe(dayKey(c))
    expect(dayKey('x')).toBe('')
  })

  it('shows a header for a new sender or a new day, never when hidden', () => {
    const at = (h: number, d = 5) => new Date(2024, 2, d, h).toISOString()
    const m = { senderId: 'a', createdAt: at(10) }
    expect(shouldShowMessageHeader(m, null)).toBe(true)
    expect(shouldShowMessageHeader(m, { senderId: 'a', createdAt: at(9) })).toBe(false)
    expect(shouldShowMessageHeader(m, { senderId: 'b', createdAt: at(9) })).toBe(true)
    expect(shouldShowMessageHeader(m, { senderId: 'a', createdAt: at(9, 4) })).toBe(true)
    expect(shouldShowMessageHeader(m, null, true)).toBe(false)
  })
})

describe('messagePreviewText', () => {
  it.each<[Pick<ChatMessage, 'content' | 'type'>, string]>([
    [{ content: '  привет ', type: 'text' }, 'привет'],
    [{ content: null, type: 'image' }, 'Фото'],
    [{ content: ' ', type: 'video_circle' }, 'Видеокружок'],
    [{ content: null, type: 'voice' }, 'Голосовое сообщение'],
    [{ content: null, type: 'sticker' }, 'Стикер'],
    [{ content: null, type: 'system' }, 'Системное сообщение'],
    [{ content: '', type: 'text' }, 'Сообщение'],
  ])('%o → %s', (message, text) => {
    expect(messagePreviewText(message)).toBe(text)
  })
})

describe('linkifyText', () => {
  const anchor = (href: string, text: string) =>
    `<a href="${href}" target="_blank" rel="noopener noreferrer" class="underline underline-offset-2 decoration-current/40 hover:decoration-current">${text}</a>`

  it('escapes the text and wraps links; a link without a scheme gets https in its href only', () => {
    expect(linkifyText('see www.Example.com/a?b=1&c=2 now')).toBe(
      `see ${anchor('https://www.Example.com/a?b=1&amp;c=2', 'www.Example.com/a?b=1&amp;c=2')} now`,
    )
    expect(linkifyText('<b>"x"</b> & \'y\'')).toBe('&lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; &#39;y&#39;')
  })

  it('stops a link at characters that cannot belong to it', () => {
    expect(linkifyText('HTTP://a.b/c<d>')).toBe(`${anchor('HTTP://a.b/c', 'HTTP://a.b/c')}&lt;d&gt;`)
    expect(linkifyText('[https://a.io/x]')).toBe(`[${anchor('https://a.io/x', 'https://a.io/x')}]`)
    expect(linkifyText('"https://a.io"onmouseover')).toBe(
      `&quot;${anchor('https://a.io', 'https://a.io')}&quot;onmouseover`,
    )
  })

  it('needs a real domain after www and ignores other schemes', () => {
    expect(linkifyText('www.x')).toBe('www.x')
    expect(linkifyText('javascript:alert(1) ftp://a.b')).toBe('javascript:alert(1) ftp://a.b')
  })
})
