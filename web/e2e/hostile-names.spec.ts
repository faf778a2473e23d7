import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test'
import { api, menuChoose, session, signedInPage, type Session } from './communities'
import { namesLie } from './honest-names'
import { control, SERVICE } from './service'

// Names other people chose that lie: bidirectional controls (and markup) in a profile name, a
// community nickname, a guest's nickname, a group's, a community's, a channel's, a category's and a
// role's name. Every surface that shows one shows it without the controls and isolated from the
// text around it (honest-names.ts), and nothing in them runs.
const NAMES = {
  person: ['\u202Eboc-ycnaf', 'boc-ycnaf'],
  nickname: ['\u202Ekcin-bob', 'kcin-bob'],
  guest: ['\u202Etseug', 'tseug'],
  newcomer: ['\u2067גל-חדש', 'גל-חדש'],
  group: ['\u202BПроект-גרופ', 'Проект-גרופ'],
  community: ['<b>Клуб</b>\u202E-שלום', '<b>Клуб</b>-שלום'],
  channel: ['abc\u202Edef', 'abcdef'],
  category: ['\u2067קטגוריה', 'קטגוריה'],
  role: ['<img src=x onerror="window.__xss=1">מנהל\u202E', '<img src=x onerror="window.__xss=1">מנהל'],
} as const
const raw = (key: keyof typeof NAMES) => NAMES[key][0]
const shown = (key: keyof typeof NAMES) => NAMES[key][1]
const SHOWN = Object.values(NAMES).map(([, clean]) => clean)

/** The text without its bidirectional controls (whether they are there is the checks' to judge). */
const read = async (locator: Locator) =>
  ((await locator.first().textContent()) ?? '')
    .replace(/[\u202a-\u202e\u2066-\u2069]/g, '')
    .replace(/\s+/g, ' ')
const shows = (locator: Locator, text: string) => expect.poll(() => read(locator)).toContain(text)
/** Matches the name shown with or without bidirectional controls among its letters. */
const named = (key: keyof typeof NAMES) =>
  new RegExp(
    [...shown(key)]
      .map((c) => c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
      .join('[\u202a-\u202e\u2066-\u2069]*'),
  )
const channelOf = (page: Page, key: keyof typeof NAMES) =>
  page.getByTestId('channel-row').filter({ hasText: named(key) })

// Soft: a surface that lies is reported, and the others are still checked.
async function honest(page: Page, what: string): Promise<void> {
  expect.soft(await namesLie(page, SHOWN), what).toEqual([])
  expect.soft(await page.evaluate(() => (window as { __xss?: unknown }).__xss), what).toBeUndefined()
  expect.soft(await page.locator('img[onerror], b:text-is("Клуб")').count(), what).toBe(0)
}

/** The service holds every name above, each where another person set it. */
async function plantNames(request: APIRequestContext): Promise<{ alice: Session; code: string }> {
  await control(request, 'reset')
  await control(request, 'profile', { login: 'bob', first_name: raw('person'), last_name: '' })
  await control(request, 'profile', { login: 'newbie', first_name: raw('newcomer'), last_name: '' })
  const alice = await session(request, 'alice')
  const bob = await session(request, 'bob')
  const as = <T>(s: Session, method: string, path: string, data?: unknown) =>
    api<T>(request, s, method, path, data)
  await as(alice, 'PUT', '/v1/communities/1', { name: raw('community') })
  const category = await as<{ id: string }>(alice, 'POST', '/v1/communities/1/categories', {
    name: raw('category'),
  })
  const channel = await as<{ id: string }>(alice, 'POST', '/v1/communities/1/channels', {
    type: 'text',
    name: raw('channel'),
    category_id: category.id,
  })
  const role = await as<{ id: string }>(alice, 'POST', '/v1/communities/1/roles', {
    name: raw('role'),
    permissions: 1024 | 2048,
  })
  await as(alice, 'PUT', '/v1/communities/1/members/user-bob/roles', { role_ids: [role.id] })
  await as(alice, 'PUT', '/v1/communities/1/members/user-bob/nickname', { nickname: raw('nickname') })
  const invite = await as<{ code: string }>(
    alice,
    'POST',
    `/v1/communities/1/channels/${channel.id}/guest-invites`,
    {
      guest_role_id: role.id,
      expires_in_minutes: 60,
      max_guests: 5,
      session_max_seconds: 3600,
    },
  )
  await control(request, 'voice', { channel_id: '3', user_ids: ['user-bob'] })

  const entered = await request.post(`${SERVICE}/v1/guest/invites/welcome1/enter`, {
    data: { nickname: raw('guest') },
  })
  const guest = (await entered.json()) as { access_token: string; conversation_id: number }
  await request.post(`${SERVICE}/api/v1/chat/conversations/${guest.conversation_id}/messages`, {
    headers: { Authorization: `Bearer ${guest.access_token}` },
    data: { body: 'привет от гостя' },
  })

  await as(alice, 'PATCH', '/api/v1/chat/conversations/2', { name: raw('group') })
  const first = (await control(request, 'messages', { conversation_id: 2, login: 'bob', body: 'раз' })) as {
    id: number
  }
  await control(request, 'messages', {
    conversation_id: 2,
    login: 'bob',
    body: 'ответ',
    reply_to_message_id: first.id,
  })
  await as(bob, 'POST', '/api/v1/chat/conversations/2/forward', {
    source_conversation_id: 2,
    message_ids: [first.id],
  })
  await control(request, 'messages', { conversation_id: 1, login: 'bob', body: 'привет' })
  return { alice, code: invite.code }
}

async function messageMenu(page: Page, text: string, item: string): Promise<void> {
  await page.getByTestId('message-text').filter({ hasText: text }).last().click({ button: 'right' })
  await page.getByTestId('message-context-menu').getByRole('menuitem', { name: item }).click()
}

const sockets = async (request: APIRequestContext) =>
  ((await (await request.get(`${SERVICE}/__control/state`)).json()) as { connections: number }).connections

const dialogClosed = async (page: Page) => {
  await page.keyboard.press('Escape')
  await expect(page.locator('[role=dialog], [role=alertdialog]')).toHaveCount(0)
}

test('names with bidirectional controls show without them and isolated, on every surface', async ({
  browser,
  request,
}) => {
  test.setTimeout(120_000)
  const { code } = await plantNames(request)
  const { page } = await signedInPage(browser, request, 'alice')

  // Each row: a surface, how to reach it (waiting for the names it shows), then the check.
  const surfaces: Array<[string, () => Promise<void>]> = [
    [
      'the chat list',
      async () => {
        await page.goto('/')
        await shows(page.getByTestId('chat-sidebar'), shown('group'))
        await shows(page.getByTestId('chat-sidebar'), shown('person'))
      },
    ],
    [
      "a direct chat's header",
      async () => {
        await page.goto('/chat/1')
        await shows(page.getByTestId('chat-header-name'), shown('person'))
      },
    ],
    [
      "a group's header and thread: senders, a reply, a forward",
      async () => {
        await page.goto('/chat/2')
        await shows(page.getByTestId('chat-header-name'), shown('group'))
        await shows(page.getByTestId('forwarded').last(), `Переслано от ${shown('person')}`)
        await shows(page.getByTestId('reply-title').last(), shown('person'))
        await shows(page.getByTestId('message-header').last(), shown('person'))
      },
    ],
    [
      "the composer's bar of a reply to another person",
      async () => {
        await messageMenu(page, 'ответ', 'Ответить')
        await shows(page.getByTestId('composer-bar-title'), shown('person'))
      },
    ],
    [
      'the chats a message is forwarded to',
      async () => {
        await messageMenu(page, 'ответ', 'Переслать')
        await shows(page.getByTestId('forward-picker'), shown('person'))
      },
    ],
    [
      'the question before a chat is deleted',
      async () => {
        await dialogClosed(page)
        await page
          .getByTestId('conversation-row')
          .filter({ hasText: named('group') })
          .click({ button: 'right' })
        await page.getByRole('menuitem', { name: 'Удалить' }).click()
        await shows(page.getByTestId('delete-conversation-modal'), `Беседа «${shown('group')}»`)
      },
    ],
    [
      "a group's members, a change of role and the question before one is removed",
      async () => {
        await dialogClosed(page)
        const panel = page.getByTestId('chat-info-panel')
        await panel.getByRole('tab', { name: 'Участники', exact: true }).click()
        const bob = panel.getByTestId('member-row').filter({ hasText: named('person') })
        await bob.getByTestId('member-menu').click()
        await page.getByTestId('member-toggle-role').click()
        await shows(panel.getByTestId('info-status-text'), `${shown('person')} — участник`)
        await honest(page, 'the status after a change of role')
        await bob.getByTestId('member-menu').click()
        await page.getByTestId('member-remove').click()
        await shows(page.getByTestId('remove-member-dialog'), shown('person'))
      },
    ],
    [
      "a community's sidebar: its name, a category, a channel, a voice channel's member",
      async () => {
        await dialogClosed(page)
        await page.goto('/c/1')
        await shows(page.getByTestId('channel-sidebar-name'), shown('community'))
        await expect(channelOf(page, 'channel')).toBeVisible()
        await expect(page.getByTestId('category-header').filter({ hasText: named('category') })).toBeVisible()
        await shows(page.getByTestId('voice-participant-name'), shown('nickname'))
      },
    ],
    [
      'the members panel: nicknames and role names',
      async () => {
        await page.getByTestId('toggle-members').click()
        const bob = page.getByTestId('community-member').filter({ hasText: named('nickname') })
        await shows(bob.getByTestId('community-member-roles'), shown('role'))
      },
    ],
    [
      "a channel's thread with a guest's message",
      async () => {
        await page.goto('/c/1/channel/1')
        await shows(page.getByTestId('message-header').last(), shown('guest'))
      },
    ],
    [
      'the guest-link dialog',
      async () => {
        await menuChoose(page, channelOf(page, 'channel'), 'Ссылка для гостя')
        await shows(page.getByTestId('guest-invite-dialog'), `Гость войдёт в канал «${shown('channel')}»`)
      },
    ],
    [
      "a channel's settings",
      async () => {
        await dialogClosed(page)
        await menuChoose(page, channelOf(page, 'channel'), 'Настройки канала')
        await shows(page.getByTestId('channel-settings'), shown('role'))
        await shows(page.getByTestId('channel-settings'), shown('nickname'))
      },
    ],
    [
      'the question before a channel is deleted',
      async () => {
        await dialogClosed(page)
        await menuChoose(page, channelOf(page, 'channel'), 'Удалить')
        await shows(page.getByTestId('delete-channel-dialog'), shown('channel'))
      },
    ],
    [
      'the question before a category is deleted',
      async () => {
        await dialogClosed(page)
        const header = page.getByTestId('category-header').filter({ hasText: named('category') })
        await menuChoose(page, header, 'Удалить категорию')
        await shows(page.getByTestId('delete-channel-dialog'), shown('category'))
      },
    ],
    [
      "a community's settings: its roles",
      async () => {
        await dialogClosed(page)
        await page.getByTestId('open-community-settings').click()
        const settings = page.getByTestId('community-settings')
        await settings.locator('[data-section=roles]').click()
        await expect(settings.getByTestId('role-row').filter({ hasText: named('role') })).toBeVisible()
      },
    ],
    [
      'the question before a role is deleted',
      async () => {
        const settings = page.getByTestId('community-settings')
        await settings
          .getByTestId('role-row')
          .filter({ hasText: named('role') })
          .getByTestId('delete-role')
          .click()
        await shows(page.getByTestId('delete-role-dialog'), shown('role'))
        await page.getByTestId('delete-role-dialog').getByRole('button', { name: 'Отмена' }).click()
      },
    ],
    [
      "a community's settings: its members",
      async () => {
        const settings = page.getByTestId('community-settings')
        await settings.locator('[data-section=members]').click()
        await shows(settings.getByTestId('member-row').filter({ hasText: named('nickname') }), shown('role'))
      },
    ],
    [
      "a community's settings: its guest links",
      async () => {
        const settings = page.getByTestId('community-settings')
        await settings.locator('[data-section=invites]').click()
        const card = settings.getByTestId('invite-card').filter({ hasText: named('channel') })
        await shows(card.getByTestId('invite-card-channel'), `#${shown('channel')}`)
        await shows(card, `Роль: ${shown('role')}`)
      },
    ],
    [
      'an incoming group call',
      async () => {
        await dialogClosed(page)
        await control(request, 'ws/push', {
          login: 'alice',
          event: 'call.invite',
          data: {
            call_id: 'hostile-call',
            caller_id: 'user-bob',
            callee_id: 'user-alice',
            caller_name: raw('person'),
            participants: ['user-bob', 'user-alice', 'user-carol'],
            room_name: 'hostile-room',
            type: 'audio',
          },
        })
        await shows(
          page.getByTestId('incoming-call-card'),
          `${shown('person')} хочет добавить вас в групповой звонок`,
        )
      },
    ],
    [
      'the window of an incoming call',
      async () => {
        const query = new URLSearchParams({
          id: 'user-bob',
          group: 'true',
          name: raw('person'),
          inviter: raw('person'),
        })
        await page.goto(`/incoming-call?${query}`)
        await shows(page.getByTestId('incoming-call-name'), shown('person'))
        await shows(page.locator('body'), `${shown('person')} хочет добавить вас в групповой звонок`)
      },
    ],
    [
      'a friend request',
      async () => {
        await page.goto('/')
        // The request is announced over the page's socket: only once that is open.
        await expect.poll(() => sockets(request)).toBe(1)
        const newbie = await session(request, 'newbie')
        await api(request, newbie, 'POST', '/v1/users/contacts/add', { target_user_id: 'user-alice' })
        await shows(page.locator('[data-sonner-toast]'), `${shown('newcomer')} хочет добавить вас в друзья`)
      },
    ],
    [
      'the friends page: a friend and a request',
      async () => {
        await page.goto('/friends')
        await shows(page.getByTestId('friends-list'), shown('person'))
        await page.getByTestId('tab-requests').click()
        await shows(page.getByTestId('friends-page'), shown('newcomer'))
      },
    ],
  ]
  for (const [surface, reach] of surfaces) {
    await test.step(surface, async () => {
      await reach()
      await honest(page, surface)
    })
  }

  await test.step('the invite page a visitor opens', async () => {
    const visitor = await (await browser.newContext({ locale: 'ru-RU' })).newPage()
    await visitor.goto(`/invite/${encodeURIComponent(code)}`)
    await shows(visitor.getByRole('heading'), shown('community'))
    await shows(visitor.getByTestId('guest-invite-page'), `Приглашение в канал «${shown('channel')}»`)
    await honest(visitor, 'the invite page')
  })
})
