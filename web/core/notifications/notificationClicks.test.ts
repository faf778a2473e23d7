import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import { installNotificationClicks, isAppRoute, NOTIFICATION_ACTIVATED_EVENT } from './notificationClicks'

const View = { render: () => null }
const makeRouter = () =>
  createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: View },
      { path: '/chat/:conversationId', component: View },
      { path: '/friends', component: View },
    ],
  })

afterEach(() => removeFakeBridge())

describe('notification clicks', () => {
  it.each([
    ['/chat/12', true],
    ['/friends', true],
    ['/', true],
    ['//evil.example/x', false],
    ['https://evil.example', false],
    ['/\\evil.example', false],
    ['chat/12', false],
    [12, false],
    [null, false],
    [`/${'x'.repeat(1024)}`, false],
  ])('%s is a route of the application: %s', (route, ok) => expect(isAppRoute(route)).toBe(ok))

  it("brings the main window forward at the notification's chat", async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:window|show', () => null)
    fake.handle('plugin:window|set_focus', () => null)
    const router = makeRouter()
    await router.push('/')
    const stop = await installNotificationClicks(router)
    fake.deliver(NOTIFICATION_ACTIVATED_EVENT, { route: '/chat/12' })
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/chat/12'))
    expect(fake.calls.map((c) => [c.command, c.args.label])).toEqual([
      ['plugin:window|show', 'main'],
      ['plugin:window|set_focus', 'main'],
    ])
    // a route that leaves the application is not followed
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fake.deliver(NOTIFICATION_ACTIVATED_EVENT, { route: '//evil.example' })
    await new Promise((r) => setTimeout(r, 0))
    expect(router.currentRoute.value.fullPath).toBe('/chat/12')
    stop()
  })
})
