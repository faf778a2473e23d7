import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import type { ChatMessage } from '@/core/messaging/models'
import { XSS_ELEMENTS, XSS_PAYLOADS } from './xssPayloads'
import { messageFixture } from '@/core/messaging/fixtures'

const media = vi.hoisted(() => ({ getCachedMediaUrl: vi.fn() }))
const avatarUrl = vi.hoisted(() => ({ value: null as string | null }))
const save = vi.hoisted(() => vi.fn(async () => null))

vi.mock('@/core/media/mediaCache', () => media)
vi.mock('@/core/media/usePeerAvatar', async () => {
  const { computed } = await import('vue')
  return { usePeerAvatar: () => ({ url: computed(() => avatarUrl.value), onAvatarError: vi.fn() }) }
})
vi.mock('@/messenger/actions/saveAttachmentToDisk', () => ({ saveAttachmentToDisk: save }))

const { default: MessageBubble } = await import('./MessageBubble.vue')
const { default: MessageReplyPreview } = await import('./MessageReplyPreview.vue')
const { TooltipProvider } = await import('@/ui/tooltip')
const { SHOWN_TEXT_CHARS, shownText } = await import('./shownText')

function message(fields: Partial<ChatMessage> = {}): ChatMessage {
  return messageFixture({
    id: 41,
    conversationId: 7,
    senderName: 'Борис Петров',
    content: 'привет',
    createdAt: new Date(2024, 2, 5, 10, 0).toISOString(),
    ...fields,
  })
}

type BubbleProps = {
  message: ChatMessage
  previous?: ChatMessage | null
  isOwn?: boolean
  isDirect?: boolean
}

function mountBubble(props: BubbleProps) {
  const events: unknown[][] = []
  const wrapper = mount(
    defineComponent(
      () => () =>
        h(TooltipProvider, null, () =>
          h(MessageBubble, {
            isOwn: false,
            isDirect: false,
            ...props,
            onReply: (...a: unknown[]) => events.push(['reply', ...a]),
            onReact: (...a: unknown[]) => events.push(['react', ...a]),
            onScrollTo: (...a: unknown[]) => events.push(['scrollTo', ...a]),
            onDelete: (...a: unknown[]) => events.push(['delete', ...a]),
            onResend: (...a: unknown[]) => events.push(['resend', ...a]),
          }),
        ),
    ),
    { attachTo: document.body },
  )
  return { wrapper, events }
}

beforeEach(() => {
  avatarUrl.value = null
  media.getCachedMediaUrl.mockReset()
  save.mockReset()
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('row layout', () => {
  it('in a group a run of one sender shows the name once and the avatar on every message', () => {
    const first = message({ id: 1 })
    const second = message({ id: 2, createdAt: new Date(2024, 2, 5, 10, 1).toISOString() })
    const a = mountBubble({ message: first, previous: null })
    const b = mountBubble({ message: second, previous: first })
    expect(a.wrapper.find('[data-testid=message-header]').text()).toBe('Борис Петров')
    expect(b.wrapper.find('[data-testid=message-header]').exists()).toBe(false)
    expect(a.wrapper.find('[data-testid=message-avatar]').text()).toBe('БП')
    expect(b.wrapper.find('[data-testid=message-avatar]').exists()).toBe(true)
    expect(a.wrapper.find('#msg-1').attributes('data-align')).toBe('start')
  })

  it('a direct conversation shows neither name nor avatar; an own message neither and sits at the end', () => {
    const direct = mountBubble({ message: message(), isDirect: true })
    expect(direct.wrapper.find('[data-testid=message-header]').exists()).toBe(false)
    expect(direct.wrapper.find('[data-testid=message-avatar]').exists()).toBe(false)
    const own = mountBubble({ message: message(), isOwn: true })
    expect(own.wrapper.find('[data-testid=message-avatar]').exists()).toBe(false)
    expect(own.wrapper.find('#msg-41').attributes('data-align')).toBe('end')
  })

  it('an avatar address that is not a web or object address falls back to the initials', () => {
    avatarUrl.value = 'javascript:alert(1)'
    expect(
      mountBubble({ message: message() }).wrapper.find('[data-testid=message-avatar] img').exists(),
    ).toBe(false)
    avatarUrl.value = 'https://127.0.0.1/a.png'
    expect(
      mountBubble({ message: message() }).wrapper.find('[data-testid=message-avatar] img').attributes('src'),
    ).toBe('https://127.0.0.1/a.png')
  })

  it.each([
    ['failed', 'destructive', '! Не отправлено'],
    ['sending', 'default', '…'],
    ['read', 'default', ''],
    ['sent', 'default', ''],
  ] as const)('own message %s: bubble %s, mark %s', (status, variant, mark) => {
    const { wrapper } = mountBubble({ message: message({ status }), isOwn: true })
    expect(wrapper.find('[data-slot=bubble]').attributes('data-variant')).toBe(variant)
    const statusMark = wrapper.find('[data-testid=status]')
    expect(statusMark.attributes('data-status')).toBe(status)
    expect(statusMark.text()).toBe(mark)
  })

  it('footer shows the edited mark and the time; others get a muted bubble and no status', () => {
    const { wrapper } = mountBubble({ message: message({ isEdited: true }) })
    expect(wrapper.find('[data-testid=message-footer]').text()).toBe('изм.10:00')
    expect(wrapper.find('[data-slot=bubble]').attributes('data-variant')).toBe('muted')
    expect(wrapper.find('[data-testid=status]').exists()).toBe(false)
  })

  it('forwarded mark names the origin when it is known', () => {
    const named = mountBubble({ message: message({ isForwarded: true, forwardedFromName: 'Алиса' }) })
    expect(named.wrapper.find('[data-testid=forwarded]').text()).toBe('Переслано от Алиса')
    const unnamed = mountBubble({ message: message({ isForwarded: true }) })
    expect(unnamed.wrapper.find('[data-testid=forwarded]').text()).toBe('Переслано')
  })
})

describe('message text', () => {
  it('a www link becomes an https anchor; the rest stays plain', () => {
    const { wrapper } = mountBubble({
      message: message({ content: '  смотри www.example.com/a?b=1 тут\nдальше ' }),
    })
    const text = wrapper.find('[data-testid=message-text]')
    const anchors = text.findAll('a')
    expect(anchors).toHaveLength(1)
    expect(anchors[0].attributes()).toMatchObject({
      href: 'https://www.example.com/a?b=1',
      target: '_blank',
      rel: 'noopener noreferrer',
    })
    expect(text.text()).toBe('смотри www.example.com/a?b=1 тут\nдальше')
  })

  it.each(XSS_PAYLOADS.map((p, i) => [i, p]))('payload %i renders as the text typed', (_i, payload) => {
    const { wrapper } = mountBubble({ message: message({ content: payload, senderName: payload }) })
    const text = wrapper.find('[data-testid=message-text]')
    expect(text.element.textContent).toBe(payload.trim())
    for (const el of XSS_ELEMENTS) expect(wrapper.find(`#msg-41 ${el}`).exists()).toBe(false)
    for (const a of text.findAll('a')) expect(a.attributes('href')).toMatch(/^https?:\/\//)
    expect(wrapper.find('[data-testid=message-header]').element.textContent).toBe(payload)
  })

  it('a huge text draws a bounded start, the rest behind "Показать полностью", and wraps anywhere', async () => {
    const word = 'ж'.repeat(2_000_000) // one "word" with no place to break, megabytes of text
    const { wrapper } = mountBubble({ message: message({ content: `начало ${word} конец` }) })
    const text = wrapper.find('[data-testid=message-text]')
    expect(text.element.textContent!.length).toBe(SHOWN_TEXT_CHARS + 1)
    expect(text.element.textContent!.endsWith('…')).toBe(true)
    expect(text.classes()).toContain('[overflow-wrap:anywhere]')
    const more = wrapper.find('[data-testid=message-text-more]')
    expect(more.text()).toBe('Показать полностью')
    await more.trigger('click')
    expect(wrapper.find('[data-testid=message-text]').element.textContent).toBe(`начало ${word} конец`)
    expect(wrapper.find('[data-testid=message-text-more]').exists()).toBe(false)
  })

  it.each([
    ['a normal text', 'привет', 'привет', false],
    ['exactly the bound', 'a'.repeat(4000), 'a'.repeat(4000), false],
    [
      'a character outside the basic plane at the cut',
      'a'.repeat(3999) + '😀' + 'b',
      'a'.repeat(3999) + '…',
      true,
    ],
  ])('%s is drawn as it is or cut between characters', (_what, content, shown, cut) => {
    expect(shownText(content, false)).toEqual({ text: shown, cut })
    expect(shownText(content, true)).toEqual({ text: content, cut: false })
  })

  it('a blank text draws no text block', () => {
    expect(
      mountBubble({ message: message({ content: '  \n ' }) })
        .wrapper.find('[data-testid=message-text]')
        .exists(),
    ).toBe(false)
  })
})

describe('link preview', () => {
  it('links and shows its picture only for web addresses', () => {
    const good = mountBubble({
      message: message({
        linkPreview: {
          url: 'https://a.io/x',
          domain: 'a.io',
          title: 'T',
          description: 'D',
          image: 'https://a.io/i.png',
        },
      }),
    }).wrapper.find('[data-testid=link-preview]')
    expect(good.element.tagName).toBe('A')
    expect(good.attributes()).toMatchObject({
      href: 'https://a.io/x',
      target: '_blank',
      rel: 'noopener noreferrer',
    })
    expect(good.find('img').attributes('src')).toBe('https://a.io/i.png')
    expect(good.text()).toBe('TDa.io')

    for (const [url, image] of [
      ['javascript:alert(1)', 'javascript:alert(1)'],
      ['data:text/html,<b>x</b>', 'data:image/svg+xml,<svg onload=alert(1)>'],
      [' file:///etc/passwd', `blob:${window.location.origin}/x`],
    ]) {
      const card = mountBubble({ message: message({ linkPreview: { url, image } }) }).wrapper.find(
        '[data-testid=link-preview]',
      )
      expect(card.element.tagName).toBe('DIV')
      expect(card.attributes('href')).toBeUndefined()
      expect(card.find('img').exists()).toBe(false)
      expect(card.text()).toBe(url.trim() ? url.trim() : url)
    }
  })
})

describe('reply preview', () => {
  it.each([
    [{ senderName: ' ', body: '' }, 'Сообщение удалено', null],
    [
      { senderName: 'Алиса', body: '', hasAttachments: true, attachmentType: 'image' },
      'Алиса',
      'Изображение',
    ],
    [{ senderName: 'Алиса', body: '', hasAttachments: true, attachmentType: 'file' }, 'Алиса', 'Вложение'],
    [{ senderName: '', body: ' текст ' }, 'Сообщение', 'текст'],
    [{ senderName: 'Алиса', body: '' }, 'Алиса', 'Сообщение'],
  ])('%o → %s / %s', (fields, title, line) => {
    const w = mount(MessageReplyPreview, {
      props: { replyTo: { id: 5, senderId: 'a', hasAttachments: false, ...fields } },
    })
    expect(w.find('[data-testid=reply-title]').text()).toBe(title)
    const text = w.find('[data-testid=reply-text]')
    if (line === null) expect(text.exists()).toBe(false)
    else expect(text.text()).toBe(line)
    expect(w.find('[data-testid=reply-picture-icon]').exists()).toBe(line === 'Изображение')
  })

  it('resolves the thumbnail, falls back to the full picture, and drops an unsafe address', async () => {
    media.getCachedMediaUrl
      .mockRejectedValueOnce(new Error('no thumb'))
      .mockResolvedValueOnce('https://m/full.jpg')
    const replyTo = { id: 5, senderId: 'a', body: null, hasAttachments: true, attachmentThumbnail: 'm1' }
    const w = mount(MessageReplyPreview, { props: { replyTo } })
    await flushPromises()
    expect(media.getCachedMediaUrl.mock.calls).toEqual([
      ['m1', 'thumbnail'],
      ['m1', 'full'],
    ])
    expect(w.find('img').attributes('src')).toBe('https://m/full.jpg')
    media.getCachedMediaUrl.mockResolvedValueOnce('data:image/svg+xml,<svg/onload=alert(1)>')
    await w.setProps({ replyTo: { ...replyTo, attachmentThumbnail: 'm2' } })
    await flushPromises()
    expect(w.find('img').exists()).toBe(false)
  })

  it('a click jumps to the replied message and does not reach the row', async () => {
    const { wrapper, events } = mountBubble({
      message: message({
        replyTo: { id: 9, senderId: 'a', senderName: 'A', body: 'x', hasAttachments: false },
      }),
    })
    const rowClick = vi.fn()
    wrapper.find('#msg-41').element.addEventListener('click', rowClick)
    await wrapper.find('[data-testid=reply-preview]').trigger('click')
    expect(events).toEqual([['scrollTo', 9]])
    expect(rowClick).not.toHaveBeenCalled()
  })
})

describe('reactions', () => {
  it('chips in order, count only above 1, titles, own tint; a pick reacts with the message', async () => {
    const m = message({
      reactions: [
        { emoji: 'heart', count: 1, userIds: ['x'], self: false },
        { emoji: 'fire', count: 3, userIds: ['x', 'y', 'me'], self: true },
        { emoji: 'unknown-key', count: 1, userIds: ['x'], self: false },
      ],
    })
    const { wrapper, events } = mountBubble({ message: m, isOwn: true })
    const bar = wrapper.find('[data-testid=message-reactions]')
    expect(bar.attributes('data-align')).toBe('end')
    const chips = bar.findAll('[data-testid=reaction-chip]')
    expect(chips.map((c) => c.text())).toEqual(['\u2764\uFE0F', '\u{1F525}3', 'unknown-key'])
    expect(chips.map((c) => c.attributes('title'))).toEqual(['heart', '3', 'unknown-key'])
    expect(chips.map((c) => c.attributes('data-self'))).toEqual([undefined, 'true', undefined])
    await chips[1].trigger('click')
    expect(events).toEqual([['react', m, 'fire']])
  })

  it('no reactions, no bar; another user message aligns it to the start', () => {
    expect(mountBubble({ message: message() }).wrapper.find('[data-testid=message-reactions]').exists()).toBe(
      false,
    )
    const m = message({ reactions: [{ emoji: 'heart', count: 1, userIds: ['x'], self: false }] })
    expect(
      mountBubble({ message: m }).wrapper.find('[data-testid=message-reactions]').attributes('data-align'),
    ).toBe('start')
  })
})

describe('message menu', () => {
  const menu = () => document.querySelector<HTMLElement>('[data-testid=message-context-menu]')
  const item = (label: string) =>
    [...document.querySelectorAll<HTMLElement>('[role=menuitem]')].find((b) => b.textContent?.includes(label))

  it('a right click opens it; a chosen action goes up with the message', async () => {
    const m = message()
    const { wrapper, events } = mountBubble({ message: m })
    expect(menu()).toBeNull()
    await wrapper.find('#msg-41').trigger('contextmenu', { clientX: 20, clientY: 30 })
    await flushPromises()
    expect(menu()).not.toBeNull()
    // another user's text: no edit, no delete, no save
    expect(item('Редактировать')).toBeUndefined()
    expect(item('Удалить')).toBeUndefined()
    expect(item('Сохранить')).toBeUndefined()
    item('Ответить')!.click()
    await flushPromises()
    expect(events).toEqual([['reply', m]])
    expect(menu()).toBeNull()
  })

  it('a failed own message offers only resend, copy and delete, and says so under the bubble', async () => {
    const m = message({ id: 8e15 + 7, status: 'failed', senderId: 'user-alice' })
    const { wrapper, events } = mountBubble({ message: m, isOwn: true })
    expect(wrapper.get('[data-testid=status]').text()).toContain('Не отправлено')
    await wrapper.find(`[id="msg-${m.id}"]`).trigger('contextmenu')
    await flushPromises()
    const labels = [...document.querySelectorAll('[data-testid=message-context-menu] [role=menuitem]')].map(
      (e) => e.textContent?.trim(),
    )
    expect(labels).toEqual(['Отправить снова', 'Копировать сообщение', 'Удалить'])
    expect(document.querySelector('[data-testid=menu-reactions]')).toBeNull()
    item('Отправить снова')!.click()
    await flushPromises()
    await wrapper.get('[data-testid=message-resend]').trigger('click')
    expect(events).toEqual([
      ['resend', m],
      ['resend', m],
    ])
  })

  it('an own message deleted through the menu asks first, and the answer keeps its scope', async () => {
    const m = message()
    const { wrapper, events } = mountBubble({ message: m, isOwn: true })
    await wrapper.find('#msg-41').trigger('contextmenu')
    await flushPromises()
    item('Удалить')!.click()
    await flushPromises()
    // the menu is gone, its confirmation stays
    expect(menu()).toBeNull()
    expect(document.querySelector('[data-testid=delete-message-dialog]')).not.toBeNull()
    document.querySelector<HTMLElement>('[data-testid=delete-message-confirm]')!.click()
    await flushPromises()
    expect(events).toEqual([['delete', m, 'for_everyone']])
  })

  it('the time shows the full date and time on hover', async () => {
    const { wrapper } = mountBubble({ message: message() })
    const time = () => wrapper.find('[data-testid=message-time]')
    expect(time().text()).toBe('10:00')
    await time().trigger('pointerenter')
    await time().trigger('pointermove', { pointerType: 'mouse' })
    await new Promise((r) => setTimeout(r, 350))
    await flushPromises()
    expect(document.querySelector('[data-slot=tooltip-content]')?.textContent).toContain('5 марта 2024')
  })

  it('save takes the first attachment that is on the service, and only such one', async () => {
    const attachment = (id: number, fields: object) => ({
      id,
      mediaId: '',
      type: 'file' as const,
      fileName: `f${id}.pdf`,
      fileSize: 10,
      mimeType: 'application/pdf',
      isVideoCircle: false,
      ...fields,
    })
    media.getCachedMediaUrl.mockResolvedValue('https://m/f')
    const m = message({
      type: 'file',
      attachments: [
        attachment(1, { mediaId: 'a', localUrl: 'blob:x' }),
        attachment(2, {}),
        attachment(3, { mediaId: 'c' }),
      ],
    })
    const { wrapper } = mountBubble({ message: m, isOwn: true })
    await wrapper.find('#msg-41').trigger('contextmenu')
    await flushPromises()
    expect(item('Редактировать')).toBeUndefined()
    item('Сохранить')!.click()
    expect(save).toHaveBeenCalledWith({
      mediaId: 'c',
      fileName: 'f3.pdf',
      fileSize: 10,
      mimeType: 'application/pdf',
    })
  })
})
