import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { loadCallStoreBeside } from './callStoreLoading'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('afterFirstPage', () => {
  async function start() {
    vi.resetModules()
    vi.useFakeTimers()
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    const { afterFirstPage, firstPagePainted } = await import('./firstPaint')
    let ready!: () => void
    let done = false
    const painted = afterFirstPage(new Promise<void>((r) => (ready = r))).then(() => (done = true))
    return { frames, firstPagePainted, ready: () => ready(), isDone: () => done, painted }
  }

  it('resolves in the task after the frame that follows the view, not before', async () => {
    const p = await start()
    await vi.advanceTimersByTimeAsync(0)
    expect(p.frames).toHaveLength(0) // the route is not ready: no frame is awaited yet
    p.ready()
    await vi.advanceTimersByTimeAsync(0)
    expect(p.frames).toHaveLength(1)
    expect(p.isDone()).toBe(false)
    p.frames[0]!(0)
    expect(p.firstPagePainted.value).toBe(false) // the frame is still being drawn
    await vi.advanceTimersByTimeAsync(0)
    expect(p.isDone()).toBe(true)
    expect(p.firstPagePainted.value).toBe(true)
  })

  it('with paint timing, resolves at the first contentful paint: a frame drawn is not yet shown', async () => {
    let report!: (names: string[]) => void
    class Observer {
      static supportedEntryTypes = ['paint']
      constructor(cb: (list: { getEntriesByName: (n: string) => unknown[] }) => void) {
        report = (names) => cb({ getEntriesByName: (n) => names.filter((x) => x === n) })
      }
      observe() {}
      disconnect() {}
    }
    vi.stubGlobal('PerformanceObserver', Observer)
    const p = await start()
    p.ready()
    await vi.advanceTimersByTimeAsync(0)
    for (const frame of p.frames) frame(0)
    await vi.advanceTimersByTimeAsync(100)
    expect(p.isDone()).toBe(false)
    report(['first-paint'])
    await vi.advanceTimersByTimeAsync(0)
    expect(p.isDone()).toBe(false) // a background, not the view
    report(['first-contentful-paint'])
    await vi.advanceTimersByTimeAsync(0)
    expect(p.isDone()).toBe(true)
    expect(p.firstPagePainted.value).toBe(true)
  })

  it('a hidden window that draws no frame gets it from the timer', async () => {
    const p = await start()
    p.ready()
    await vi.advanceTimersByTimeAsync(499)
    expect(p.isDone()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(p.isDone()).toBe(true)
  })
})

describe('loadCallStoreBeside', () => {
  const View = defineComponent({ render: () => null })
  function setUp() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/login', component: View, meta: { guestOnly: true } },
        { path: '/', component: View, meta: { requiresAuth: true } },
        { path: '/incoming-call', component: View },
      ],
    })
    let installed!: () => void
    const load = vi.fn(() => new Promise<void>((r) => (installed = r)))
    let paint!: () => void
    loadCallStoreBeside(router, load, new Promise<void>((r) => (paint = r)))
    return { router, load, install: () => installed(), paint: () => paint() }
  }

  it('the sign-in page opens without the store and gets it once painted', async () => {
    const s = setUp()
    await s.router.push('/login')
    expect(s.load).not.toHaveBeenCalled()
    s.paint()
    await Promise.resolve()
    expect(s.load).toHaveBeenCalledTimes(1)
  })

  it.each(['/', '/incoming-call'])('%s opens only once the store is installed', async (path) => {
    const s = setUp()
    let opened = false
    const navigation = s.router.push(path).then(() => (opened = true))
    await vi.waitFor(() => expect(s.load).toHaveBeenCalledTimes(1))
    await new Promise((r) => setTimeout(r, 10))
    expect(opened).toBe(false)
    s.install()
    await navigation
    expect(s.router.currentRoute.value.path).toBe(path)
    // Later routes and the paint reuse the one load.
    s.paint()
    await s.router.push('/login')
    await s.router.push('/')
    expect(s.load).toHaveBeenCalledTimes(1)
  })
})
