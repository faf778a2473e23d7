import { afterEach, describe, expect, it } from 'vitest'
import { h } from 'vue'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../router'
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
