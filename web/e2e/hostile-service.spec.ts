import { expect, test, type APIRequestContext, type Page } from '@playwright/test'
import { XSS_PAYLOADS } from '../messenger/bubbles/xssPayloads'
import { signedInPage } from './communities'
import { namesLie } from './honest-names'
import { nothingRan, watchForScripts } from './inert'
import { control, SERVICE } from './service'

// A hostile community service: names of markup, bidirectional controls and 10 kB of text, member
// lists of 20,000, permission numbers of every wrong kind and guest links with absurd numbers.
// The application stays inert, bounded and right about rights.
const LONG = `\u202Eдлинное-имя ${'Ж'.repeat(10_000)}`
const NAMES = [...XSS_PAYLOADS, LONG, 'abc\u202Edef', '\u2067שלום\u2069-\u202Bmix']

/** The service answers `body` to the next `times` GETs of exactly that path. */
async function serve(request: APIRequestContext, path: string, body: unknown, times = 50): Promise<void> {
  await control(request, 'faults', { method: 'GET', path, exact: true, status: 200, body, times })
}
const requests = async (request: APIRequestContext, method: string, path: string) =>
  (
    (await (await request.get(`${SERVICE}/__control/requests?method=${method}&path=${path}`)).json()) as {
      count: number
    }
  ).count

/**
 * No part of the page pushed past the window by a long text and, where the names are other
 * people's (`othersNames`), no bidirectional control left in them.
 */
async function bounded(page: Page, what: string, othersNames = true): Promise<void> {
  if (othersNames) expect.soft(await namesLie(page, []), what).toEqual([])
  const overflow = await page.evaluate(() => {
    const width = document.documentElement.clientWidth
    const past = (el: Element) => {
      const box = el.getBoundingClientRect()
      return box.width > 0 && box.right > width + 1
    }
    // what a box inside the window cuts off (a truncated name) is not past it
    const clipped = (el: Element) => {
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX !== 'visible') return !past(up)
      }
      return false
    }
    // the innermost: what a long text pushed out, not each box around it
    const wide = [...document.querySelectorAll('body *')].filter(
      (el) => past(el) && !clipped(el) && ![...el.children].some(past),
    )
    const named = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.getAttribute('data-testid') ? `[${el.getAttribute('data-testid')}]` : ''}.${[...el.classList].join('.')}`
    return {
      page: document.documentElement.scrollWidth - width,
      elements: wide.slice(0, 3).map((el) => `${named(el.parentElement!)} > ${named(el)}`),
    }
  })
  expect.soft(overflow, what).toEqual({ page: 0, elements: [] })
}

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

test('names of markup, controls and 10 kB of text in every community record stay inert and bounded', async ({
  browser,
  request,
}) => {
  test.setTimeout(60_000)
  const named = <T>(make: (name: string, i: number) => T) => NAMES.map(make)
  await serve(request, '/v1/communities', {
    data: [
      { id: '1', name: LONG, description: LONG, icon_url: '', is_public: true, owner_id: 'user-alice' },
      ...named((name, i) => ({ id: `x${i}`, name, description: name, icon_url: '', owner_id: 'user-bob' })),
    ],
  })
  await serve(request, '/v1/communities/1', {
    data: { id: '1', name: LONG, description: LONG, icon_url: '', is_public: true, owner_id: 'user-alice' },
  })
  await serve(request, '/v1/communities/1/channels', {
    data: {
      categories: named((name, i) => ({ id: `k${i}`, name, position: i })),
      channels: named((name, i) => ({
        id: String(i + 1),
        name,
        type: i % 5 === 4 ? 'voice' : 'text',
        category_id: `k${i}`,
        position: 0,
      })),
    },
  })
  await serve(request, '/v1/communities/1/roles', {
    data: [
      { id: '1', name: '@everyone', permissions: 1024, is_everyone: true, position: 0, color: 0 },
      ...named((name, i) => ({ id: `r${i}`, name, permissions: 0, position: i + 1, color: 0xffffff * 2 })),
    ],
  })
  await serve(request, '/v1/communities/1/members', {
    data: [
      { user_id: 'user-alice', role_ids: [], nickname: '' },
      ...named((name, i) => ({ user_id: `user-x${i}`, role_ids: [`r${i}`, 'r0'], nickname: name })),
    ],
  })
  const { page } = await signedInPage(browser, request, 'alice')
  const ran = watchForScripts(page)

  await page.goto('/c/1')
  await expect(page.getByTestId('channel-row').first()).toBeVisible()
  await bounded(page, 'the sidebar')
  await page.getByTestId('toggle-members').click()
  await expect(page.getByTestId('community-member').nth(5)).toBeVisible()
  await bounded(page, 'the members panel')
  await page.getByTestId('open-community-settings').click()
  const settings = page.getByTestId('community-settings')
  for (const section of ['roles', 'members']) {
    await settings.locator(`[data-section=${section}]`).click()
    await expect(settings.getByTestId(section === 'roles' ? 'role-row' : 'member-row').nth(5)).toBeVisible()
    await bounded(page, `the settings' ${section}`)
  }
  await nothingRan(page, ran)
})

test('member lists of 20,000 (and a voice channel of 2,000) draw a page of rows at a time and ask for the profiles they show', async ({
  browser,
  request,
}) => {
  test.setTimeout(60_000)
  await control(request, 'community/crowd', { community_id: '1', members: 20_000 })
  const speaking = Array.from({ length: 2000 }, (_, i) => `user-crowd-${i + 1}`)
  await control(request, 'voice', { channel_id: '3', user_ids: speaking })
  const { page } = await signedInPage(browser, request, 'alice')
  const profiles = () => requests(request, 'POST', '/api/v1/chat/users/profiles')
  await page.goto('/c/1')
  await page.getByTestId('toggle-members').click()
  const panel = page.getByTestId('community-members-panel')
  await expect(panel.getByTestId('members-count')).toHaveText('20002')
  const rows = panel.getByTestId('community-member')
  await expect(rows.first()).toBeVisible()
  expect(await rows.count()).toBeLessThan(200)
  // so is a voice channel's list of 2,000 in the sidebar
  await expect(page.getByTestId('voice-participant').first()).toBeVisible()
  expect(await page.getByTestId('voice-participant').count()).toBeLessThan(200)
  await rows.last().scrollIntoViewIfNeeded()
  await expect.poll(() => rows.count()).toBeGreaterThan(30)
  expect(await rows.count()).toBeLessThan(200)
  // one batch of profiles is 50 users: the rows drawn, not the 20,000
  await page.waitForTimeout(1000)
  expect(await profiles()).toBeLessThan(10)

  await page.getByTestId('open-community-settings').click()
  const settings = page.getByTestId('community-settings')
  await settings.locator('[data-section=members]').click()
  await expect(settings.getByTestId('member-row').first()).toBeVisible()
  expect(await settings.getByTestId('member-row').count()).toBeLessThan(200)
  await page.keyboard.press('Escape')

  await page.getByTestId('channel-row').first().click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Настройки канала' }).click()
  const rights = page.getByTestId('channel-settings')
  await expect(rights.getByTestId('override-row-name').first()).toBeVisible()
  expect(await rights.getByTestId('override-row-name').count()).toBeLessThan(200)
  expect(await profiles()).toBeLessThan(10)
})

// Each row: a permission number as the service might send it, and whether bob may then read the
// community's channels. A sound number grants; a malformed one never does, wherever it stands.
const READ = 1024
const NUMBERS: Array<[string, unknown, boolean]> = [
  ['a sound mask', READ, true],
  ['negative', -1, false],
  ['past 32 bits', 2 ** 32 + READ, false],
  ['past 2^53', 2 ** 53 + READ, false],
  ['fractional', READ + 0.5, false],
  ['a text', String(READ), false],
  ['a text of every bit', '4294967295', false],
  ['a list', [READ], false],
  ['nothing: only the role the community lacks allows', 0, false],
]
for (const [what, number, reads] of NUMBERS) {
  test(`a permission number that is ${what} ${reads ? 'grants' : 'grants nothing'}`, async ({
    browser,
    request,
  }) => {
    // The number as "@everyone"'s mask, as the mask of bob's role, and as an allow of both in
    // every channel; an override of a role the community lacks, which bob claims, allows all.
    const allow = (roleId: string) => ({ role_id: roleId, allow: number, deny: 0 })
    await serve(request, '/v1/communities/1/roles', {
      data: [
        { id: '1', name: '@everyone', permissions: number, is_everyone: true, position: 0 },
        { id: '2', name: 'Модератор', permissions: number, is_everyone: false, position: 1 },
      ],
    })
    await serve(request, '/v1/communities/1/members', {
      data: [
        { user_id: 'user-alice', role_ids: [] },
        { user_id: 'user-bob', role_ids: ['2', 'ghost'] },
      ],
    })
    const ghost = { role_id: 'ghost', allow: 4294967295, deny: 0 }
    await serve(request, '/v1/communities/1/channels/permissions', {
      data: Object.fromEntries(
        ['1', '2', '3'].map((id) => [id, [allow('1'), allow('2'), reads ? {} : ghost]]),
      ),
    })
    const { page } = await signedInPage(browser, request, 'bob')
    const warned: string[] = []
    page.on('console', (m) => void (/malformed permission/.test(m.text()) && warned.push(m.text())))
    await page.goto('/c/1')
    await expect(page.getByTestId('channel-sidebar-name')).toBeVisible()
    // the rights are judged once the roles, the members and the overrides are in
    for (const list of ['roles', 'members', 'channels/permissions'])
      await expect.poll(() => requests(request, 'GET', `/v1/communities/1/${list}`)).toBeGreaterThan(0)
    await page.waitForTimeout(300)
    await expect(page.getByTestId('channel-row')).toHaveCount(reads ? 3 : 0)
    // a malformed number is logged, where it stands; a sound one is not
    const logged = () =>
      ['roles', 'channel overrides'].filter((w) => warned.some((m) => m.includes(` ${w} `)))
    if (number !== 0) await expect.poll(logged).toEqual(reads ? [] : ['roles', 'channel overrides'])
  })
}

// Guest links as a hostile service might list them: counts negative, past 2^53, as texts;
// dates that are no dates, or past what a date holds; a code and names of 10 kB.
const ABSURD = [
  { max_guests: 1e300, used_guests: -5, expires_at: 'никогда', session_max_seconds: 1e300 },
  { max_guests: -1, used_guests: 2 ** 60, expires_at: 8.64e15 + 1, session_max_seconds: -1 },
  { max_guests: '100', used_guests: '∞', expires_at: '+275760-09-13T00:00:01Z', session_max_seconds: '3600' },
  { max_guests: null, used_guests: {}, expires_at: null, session_max_seconds: [1] },
  { max_guests: 1.5, used_guests: 0.5, expires_at: '9999-12-31T23:59:59Z', code: LONG, channel_name: LONG },
]
const NONSENSE = /NaN|Infinity|undefined|null|Invalid Date|\[object/

test('guest links with absurd counts and dates show sound text, in the settings and on the invite page', async ({
  browser,
  request,
}) => {
  const link = (i: number) => ({
    id: `i${i}`,
    code: `absurd${i}`,
    channel_id: '1',
    channel_name: 'общий',
    guest_role_id: null,
    role_name: '@everyone',
    status: 'active',
    revoked: false,
    created_at: '2026-01-01T00:00:00Z',
    ...ABSURD[i],
  })
  await serve(request, '/v1/communities/1/guest-invites', { data: ABSURD.map((_, i) => link(i)) })
  const { page } = await signedInPage(browser, request, 'alice')
  const ran = watchForScripts(page)
  await page.goto('/c/1')
  await page.getByTestId('open-community-settings').click()
  const settings = page.getByTestId('community-settings')
  await settings.locator('[data-section=invites]').click()
  const cards = settings.getByTestId('invite-card')
  await expect(cards).toHaveCount(ABSURD.length)
  for (let i = 0; i < ABSURD.length; i++) expect.soft(await cards.nth(i).innerText()).not.toMatch(NONSENSE)
  await bounded(page, 'the guest links')
  await nothingRan(page, ran)

  for (const [i, info] of ABSURD.entries()) {
    const { code: _, ...fields } = info as Record<string, unknown>
    await serve(request, `/v1/guest/invites/absurd${i}`, {
      community_id: '1',
      community_name: LONG,
      channel_id: '1',
      channel_name: 'общий',
      is_public: true,
      active: true,
      ...fields,
    })
    const visitor = await (await browser.newContext({ locale: 'ru-RU' })).newPage()
    await visitor.goto(`/invite/absurd${i}`)
    const invite = visitor.getByTestId('guest-invite-page')
    await expect(invite).toContainText('Приглашение в канал')
    expect.soft(await invite.innerText(), JSON.stringify(info).slice(0, 200)).not.toMatch(NONSENSE)
    await bounded(visitor, `the invite page ${i}`)
    await visitor.context().close()
  }
})

test("the user's own records of markup, controls, 10 kB texts and unknown values stay inert and bounded in the settings", async ({
  browser,
  request,
}) => {
  const me = {
    id: 'user-alice',
    phone: LONG,
    first_name: LONG,
    last_name: XSS_PAYLOADS[2],
    nickname: 'abc\u202Edef',
    email: `${'Ж'.repeat(5000)}@example.test`,
    avatar_media_id: { id: 1 },
    profile_completed: true,
    has_password: 'yes',
    profile_visibility: 'hacked',
    name_visibility: 5,
    nickname_visibility: null,
    phone_visibility: {},
    dm_visibility: ['everyone'],
    avatar_visibility: 'everyone',
    cover_visibility: '<b>everyone</b>',
  }
  await serve(request, '/v1/users/me', me)
  await serve(request, '/v1/auth/passkey/credentials', {
    data: NAMES.map((name, i) => ({ id: `k${i}`, name, device_type: i % 2 ? name : 'platform' })),
  })
  const { page } = await signedInPage(browser, request, 'alice')
  const ran = watchForScripts(page)
  await page.goto('/')
  await page.getByTestId('settings-button').click()
  for (const tab of ['general', 'security', 'privacy', 'notifications', 'hotkeys', 'storage']) {
    await page.getByTestId(`settings-tab-${tab}`).click()
    await page.waitForTimeout(300)
    // the user's own texts, shown as they were typed
    await bounded(page, `the settings' ${tab} tab`, false)
    expect.soft(await page.getByTestId('settings-dialog').innerText(), tab).not.toMatch(NONSENSE)
  }
  await nothingRan(page, ran)
})
