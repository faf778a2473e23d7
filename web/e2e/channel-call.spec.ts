// A call that reaches a person reading a channel: the call screen owns the view while it shows.
import { expect, test } from '@playwright/test'
import { MEDIA_ARGS, openUser, type Session } from './calls'
import { control } from './service'
import { shotThemes } from './shots'

test.use({ launchOptions: { executablePath: '/usr/bin/chromium', args: MEDIA_ARGS } })
test.describe.configure({ timeout: 90_000 })

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

test('a call accepted in a channel with the members panel open: the panel is not beside the call screen', async ({
  browser,
  request,
}) => {
  const login = async (who: string) => (await control(request, 'login', { login: who })) as Session
  const alice = await openUser(browser, await login('alice'), 'alice', '/c/1/channel/1')
  const bob = await openUser(browser, await login('bob'), 'bob', '/chat/1')
  try {
    await expect(alice.page.getByTestId('channel-title')).toHaveText('общий')
    await alice.page.getByTestId('toggle-members').click()
    const panel = alice.page.getByTestId('community-members-panel')
    await expect(panel).toBeVisible()
    await expect(bob.page.getByTestId('chat-header-status')).toHaveText('онлайн')

    await bob.page.getByTestId('chat-call-audio').click()
    await alice.page.getByTestId('incoming-call-accept').click()
    await expect(alice.page.getByTestId('call-duration')).toHaveText(/^\d\d:\d\d$/, { timeout: 30_000 })
    await expect(panel).toBeHidden()
    await shotThemes(alice.page, 'call-in-channel')

    await alice.page.getByTestId('call-minimise').click()
    await expect(panel).toBeVisible()
    await bob.page.getByTestId('call-hang-up').click()
  } finally {
    await alice.close()
    await bob.close()
  }
})
