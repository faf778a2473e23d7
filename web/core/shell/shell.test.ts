import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge } from './fake-bridge'
import { emit, invoke, isDesktopShell, listen, NOT_IN_SHELL } from './bridge'
import { Database } from './sql'
import * as fs from './fs'
import * as updater from './updater'
import { createWebviewWindow, getCurrentWindow, onWindowDestroyed, WINDOW_DESTROYED_EVENT } from './window'
import { openWithShell } from './shell'
import { resolveDirectory } from './path'
import { getVersion } from './app'
import { relaunch } from './process'
import * as dialog from './dialog'
import { sendNotification } from './notification'

afterEach(removeFakeBridge)

describe('bridge', () => {
  it('is absent outside the shell and every call rejects', async () => {
    expect(isDesktopShell()).toBe(false)
    await expect(invoke('anything')).rejects.toThrow(NOT_IN_SHELL)
    await expect(listen('x', () => {})).rejects.toThrow(NOT_IN_SHELL)
  })

  it('turns the text rejections of the shell into Errors with that text', async () => {
    installFakeBridge()
    expect(isDesktopShell()).toBe(true)
    const err = await invoke('missing').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect((err as Error).message).toBe('Command missing not found')
  })

  it('listen hands over events until unlistened; a second unlisten is harmless', async () => {
    const fake = installFakeBridge()
    const seen: unknown[] = []
    const stop = await listen<number>('tick', (e) => seen.push(e.payload))
    await emit('tick', 1)
    stop()
    stop()
    await emit('tick', 2)
    expect(seen).toEqual([1])
    expect(fake.listenerCount('tick')).toBe(0)
  })
})

describe('plugin wrappers send the documented command shapes', () => {
  it.each([
    ['sql load', () => Database.load('sqlite:app.db'), 'plugin:sql|load', { db: 'sqlite:app.db' }],
    [
      'sql batch',
      () =>
        Database.get('sqlite:app.db').batch([
          [{ query: 'DELETE FROM t WHERE id = ?', values: [5] }, { query: 'SELECT 1' }],
          [{ query: 'DELETE FROM t WHERE id = ?', values: [6] }],
        ]),
      'plugin:sql|batch',
      {
        db: 'sqlite:app.db',
        queries: ['DELETE FROM t WHERE id = ?', 'SELECT 1'],
        writes: [[[0, [5]], [1]], [[0, [6]]]],
      },
    ],
    ['fs exists', () => fs.exists('$APPDATA/media'), 'plugin:fs|exists', { path: '$APPDATA/media' }],
    [
      'fs remove',
      () => fs.remove('$APPDATA/media', { recursive: true }),
      'plugin:fs|remove',
      { path: '$APPDATA/media', options: { recursive: true } },
    ],
    [
      'shell open',
      () => openWithShell('https://example.org'),
      'plugin:shell|open',
      { path: 'https://example.org' },
    ],
    ['path', () => resolveDirectory('AppData'), 'plugin:path|resolve_directory', { directory: 'AppData' }],
    ['version', () => getVersion(), 'plugin:app|version', {}],
    ['restart', () => relaunch(), 'plugin:process|restart', {}],
    ['window hide', () => getCurrentWindow().hide(), 'plugin:window|hide', { label: 'incoming-call-1' }],
    [
      'window destroy',
      () => getCurrentWindow().destroy(),
      'plugin:window|destroy',
      { label: 'incoming-call-1' },
    ],
    [
      'window on top',
      () => getCurrentWindow().setAlwaysOnTop(true),
      'plugin:window|set_always_on_top',
      { label: 'incoming-call-1', value: true },
    ],
    [
      'new window',
      () => createWebviewWindow('incoming-call-5', { url: '/incoming-call?x=1', width: 360 }),
      'plugin:webview|create_webview_window',
      { options: { url: '/incoming-call?x=1', width: 360, label: 'incoming-call-5' } },
    ],
    [
      'dialog save',
      () => dialog.save({ defaultPath: 'a.txt' }),
      'plugin:dialog|save',
      { options: { defaultPath: 'a.txt' } },
    ],
    [
      'notify',
      () => sendNotification({ title: 'Т', body: 'тело' }),
      'plugin:notification|notify',
      { options: { title: 'Т', body: 'тело' } },
    ],
  ])('%s', async (_name, call, command, args) => {
    const fake = installFakeBridge('incoming-call-1')
    fake.handle(command, (a) => (command === 'plugin:sql|load' ? a.db : null))
    await call()
    expect(fake.calls).toEqual([{ command, args }])
  })

  it('Database binds values and passes the connection key the plugin answered', async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:sql|load', () => 'sqlite:app.db')
    fake.handle('plugin:sql|execute', () => ({ rowsAffected: 2, lastInsertId: 9 }))
    fake.handle('plugin:sql|select', () => [{ id: 1 }])
    fake.handle('plugin:sql|close', () => true)
    const db = await Database.load('sqlite:app.db')
    expect(await db.execute('DELETE FROM t WHERE id = ?', [5])).toEqual({ rowsAffected: 2, lastInsertId: 9 })
    expect(await db.select('SELECT id FROM t')).toEqual([{ id: 1 }])
    expect(await db.close()).toBe(true)
    expect(fake.calls[1].args).toEqual({
      db: 'sqlite:app.db',
      query: 'DELETE FROM t WHERE id = ?',
      values: [5],
    })
    expect(fake.calls[2].args.values).toEqual([])
  })

  it('file bytes travel as base64, Cyrillic text included', async () => {
    const fake = installFakeBridge()
    let stored = ''
    fake.handle('plugin:fs|write_file', (a) => {
      stored = a.data as string
    })
    fake.handle('plugin:fs|read_file', () => stored)
    const bytes = new TextEncoder().encode('Привет, мир')
    await fs.writeFile('$APPDATA/a.txt', bytes)
    expect(stored).toBe(Buffer.from(bytes).toString('base64'))
    expect(new TextDecoder().decode(await fs.readFile('$APPDATA/a.txt'))).toBe('Привет, мир')
  })

  it('reading lines stops at null and closes the resource when the reader quits early', async () => {
    const fake = installFakeBridge()
    const lines = ['a', 'b', 'c']
    fake.handle('plugin:fs|read_text_file_lines', () => 7)
    fake.handle('plugin:fs|read_text_file_lines_next', () => ({ line: lines.shift() ?? null }))
    const closed = vi.fn()
    fake.handle('plugin:resources|close', closed)
    const all: string[] = []
    for await (const l of fs.readTextFileLines('/x')) all.push(l)
    expect(all).toEqual(['a', 'b', 'c'])
    expect(closed).not.toHaveBeenCalled()

    lines.push('d', 'e')
    for await (const l of fs.readTextFileLines('/x')) {
      expect(l).toBe('d')
      break
    }
    expect(closed).toHaveBeenCalledWith({ rid: 7 })
  })

  it('update progress reaches the caller only while the download runs', async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:updater|download_and_install', () => {
      fake.deliver(updater.UPDATER_PROGRESS_EVENT, { event: 'Started', contentLength: 10 })
      fake.deliver(updater.UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 10 })
      fake.deliver(updater.UPDATER_PROGRESS_EVENT, { event: 'Finished' })
    })
    const events: updater.DownloadEvent[] = []
    await updater.downloadAndInstall((e) => events.push(e))
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished'])
    expect(fake.listenerCount(updater.UPDATER_PROGRESS_EVENT)).toBe(0)
  })

  it('window queries answer booleans', async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:window|is_visible', () => true)
    fake.handle('plugin:window|is_focused', () => false)
    const w = getCurrentWindow()
    expect(w.label).toBe('main')
    expect(await w.isVisible()).toBe(true)
    expect(await w.isFocused()).toBe(false)
  })

  it('window destruction reports the label of a well-formed payload only', async () => {
    const fake = installFakeBridge()
    const labels: string[] = []
    const stop = await onWindowDestroyed((l) => labels.push(l))
    fake.deliver(WINDOW_DESTROYED_EVENT, { label: 'incoming-call-1' })
    fake.deliver(WINDOW_DESTROYED_EVENT, null)
    fake.deliver(WINDOW_DESTROYED_EVENT, { label: 5 })
    stop()
    fake.deliver(WINDOW_DESTROYED_EVENT, { label: 'incoming-call-2' })
    expect(labels).toEqual(['incoming-call-1'])
  })
})
