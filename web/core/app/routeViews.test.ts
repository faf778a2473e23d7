import { afterEach, describe, expect, it } from 'vitest'
import { h } from 'vue'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter, preloadRoute } from '../router'
import { clearRouteViews, registerRouteViews } from './routeViews'

const Layout = { name: 'Layout', render: () => h('div') }
const Chat = { name: 'Chat', render: () => h('div') }

afterEach(() => {
  clearRouteViews()
  localStorage.clear()
})

async function matchedNames(path: string) {
  localStorage.setItem('auth_token', 't')
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return router.currentRoute.value.matched.map((m) => {
    const c = m.components?.default as { name?: string; __name?: string }
    return c.name ?? c.__name
  })
}

describe('route views', () => {
  it('a view registered after the router was built is the one its route shows', async () => {
    const router = createAppRouter(createMemoryHistory())
    registerRouteViews({ main: async () => Layout, chat: async () => ({ default: Chat }) })
    localStorage.setItem('auth_token', 't')
    await router.push('/chat/3')
    expect(
      router.currentRoute.value.matched.map((m) => (m.components?.default as { name?: string }).name),
    ).toEqual(['Layout', 'Chat'])
  })

  it('a route nobody registered shows the empty frame', async () => {
    registerRouteViews({ main: async () => Layout })
    const [layout, child] = await matchedNames('/friends')
    expect(layout).toBe('Layout')
    expect(child).toBe('EmptyFrame')
  })
})

describe('preloadRoute', () => {
  it.each([
    ['a signed-in start at a chat', 't', '/chat/3', ['main', 'chat']],
    ['a signed-out start at a chat, which the guard sends to the sign-in page', null, '/chat/3', []],
    ['a signed-in start at the sign-in page, which the guard sends to "/"', 't', '/login', ['main', 'messenger']],
  ])('%s loads the views it will show, before any navigation', (_, token, path, loaded) => {
    if (token) localStorage.setItem('auth_token', token)
    const router = createAppRouter(createMemoryHistory())
    const calls: string[] = []
    const view = (name: string) => async () => (calls.push(name), Layout)
    registerRouteViews({ main: view('main'), messenger: view('messenger'), chat: view('chat') })
    preloadRoute(router, path)
    expect(calls).toEqual(loaded)
    expect(router.currentRoute.value.matched).toEqual([])
  })
})
