import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge } from './fake-bridge'
import { appLog, logLine, MAX_LOG_TEXT } from './log'

afterEach(() => {
  removeFakeBridge()
  vi.restoreAllMocks()
})

describe('appLog', () => {
  it("sends the line with each detail's name and message to the program's log, cut to a bound", async () => {
    const fake = installFakeBridge()
    fake.handle('plugin:log|log', () => null)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    appLog('warn', '[call] camera failed:', new DOMException('Requested device not found', 'NotFoundError'), {
      code: 3,
    })
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1))
    expect(fake.calls[0]).toMatchObject({
      command: 'plugin:log|log',
      args: {
        level: 'warn',
        message: '[call] camera failed: NotFoundError: Requested device not found {"code":3}',
      },
    })
    expect(console.warn).toHaveBeenCalledTimes(1)
    expect(logLine('x', ['y'.repeat(MAX_LOG_TEXT)])).toHaveLength(MAX_LOG_TEXT + 1)
  })

  it('outside the shell, or refused by it, stays in the console and never throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    expect(() => appLog('error', 'a', 'b')).not.toThrow()
    const fake = installFakeBridge()
    fake.handle('plugin:log|log', () => {
      throw 'Command plugin:log|log not allowed by ACL'
    })
    appLog('error', 'c')
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1))
    expect(console.error).toHaveBeenCalledTimes(2)
  })
})
