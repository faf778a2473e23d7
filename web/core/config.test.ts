import { afterEach, describe, expect, it, vi } from 'vitest'

const SETTINGS = [
  'VITE_KAVRO_DEV_SERVICE_URL',
  'VITE_AUTH_SERVICE_BASE_URL',
  'VITE_CHAT_SERVICE_BASE_URL',
  'VITE_CHAT_WS_BASE_URL',
  'VITE_COMMUNITY_SERVICE_BASE_URL',
  'VITE_CONNECTIVITY_PROBE_SITES',
  'VITE_PUBLIC_WEB_ORIGIN',
  'VITE_PUBLIC_SITE_ORIGIN',
]

/** config.ts as a build with exactly these settings sees it (the test run may set others). */
async function load(env: Record<string, string>) {
  vi.resetModules()
  for (const k of SETTINGS) vi.stubEnv(k, env[k])
  return import('./config')
}

afterEach(() => {
  vi.unstubAllEnvs()
})

describe('service addresses', () => {
  it('default to the development service on 8790', async () => {
    const c = await load({})
    expect([c.authServiceBaseUrl, c.chatServiceBaseUrl, c.communityServiceBaseUrl, c.chatWsBaseUrl]).toEqual([
      'http://127.0.0.1:8790',
      'http://127.0.0.1:8790/api',
      'http://127.0.0.1:8790',
      'ws://127.0.0.1:8790',
    ])
    expect(c.connectivityProbeSites).toEqual([
      'http://127.0.0.1:8790/__probe/a',
      'http://127.0.0.1:8790/__probe/b',
    ])
  })

  it('all follow a development service on another port, and an address of its own still wins', async () => {
    const c = await load({
      VITE_KAVRO_DEV_SERVICE_URL: 'http://127.0.0.1:9123/',
      VITE_AUTH_SERVICE_BASE_URL: 'https://auth.example',
    })
    expect([c.authServiceBaseUrl, c.chatServiceBaseUrl, c.communityServiceBaseUrl, c.chatWsBaseUrl]).toEqual([
      'https://auth.example',
      'http://127.0.0.1:9123/api',
      'http://127.0.0.1:9123',
      'ws://127.0.0.1:9123',
    ])
    expect(c.connectivityProbeSites).toEqual([
      'http://127.0.0.1:9123/__probe/a',
      'http://127.0.0.1:9123/__probe/b',
    ])
  })
})

describe('public web origin', () => {
  it.each([
    [
      'a configured origin, blanks and trailing slashes cut',
      { VITE_PUBLIC_WEB_ORIGIN: ' https://join.example// ' },
      'app://localhost',
      'https://join.example',
    ],
    ["unset: the web page's own origin", {}, 'HTTP://127.0.0.1:5173/', 'HTTP://127.0.0.1:5173'],
    ['unset, in the desktop program: the public site', {}, 'app://localhost', 'https://kavro.app'],
    [
      'unset, with a public site of its own',
      { VITE_PUBLIC_SITE_ORIGIN: 'https://site.example/' },
      'app://localhost',
      'https://site.example',
    ],
  ])('%s', async (_case, env: Record<string, string>, page, origin) => {
    const c = await load(env)
    expect(c.publicWebOrigin(page)).toBe(origin)
  })
})
