import assert from 'node:assert/strict'
import { after, before, beforeEach, it } from 'node:test'
import { start, type Client } from './helpers.ts'

let c: Client
before(async () => {
  c = await start()
})
after(() => c.svc.close())
beforeEach(() => c.svc.reset())

const manifest = () => c.call('GET', '/api/v1/pc/update.json')

it('offers nothing by default, an update once told to, and nothing again after a withdrawal or a reset', async () => {
  let m = await manifest()
  assert.equal(m.status, 200)
  assert.deepEqual({ version: m.body.version, platforms: m.body.platforms }, { version: '0.0.0', platforms: {} })

  await c.control('update', { version: '0.11.0', url: 'http://127.0.0.1:1/pkg.bin', signature: 'c2ln', notes: 'Новое' })
  m = await manifest()
  assert.equal(m.body.version, '0.11.0')
  assert.equal(m.body.notes, 'Новое')
  assert.deepEqual(m.body.platforms['linux-x86_64'], { url: 'http://127.0.0.1:1/pkg.bin', signature: 'c2ln' })
  assert.ok(m.body.platforms['windows-x86_64'])

  await c.control('update', { version: '0.12.0', url: 'https://x/p', signature: 's', platform: 'windows-x86_64' })
  assert.deepEqual(Object.keys((await manifest()).body.platforms), ['windows-x86_64'])

  assert.equal((await c.call('DELETE', '/__control/update')).status, 200)
  assert.equal((await manifest()).body.version, '0.0.0')

  await c.control('update', { version: '0.11.0', url: 'https://x/p', signature: 's' })
  await c.svc.reset()
  assert.equal((await manifest()).body.version, '0.0.0')
})

it('refuses an offer the updater could not use', async () => {
  for (const body of [
    { url: 'https://x/p', signature: 's' },
    { version: 'next', url: 'https://x/p', signature: 's' },
    { version: '1.0.0', url: 'file:///etc/passwd', signature: 's' },
    { version: '1.0.0', url: 'https://x/p' },
  ]) {
    const r = await c.call('POST', '/__control/update', { body })
    assert.equal(r.status, 400, JSON.stringify(body))
  }
  assert.equal((await manifest()).body.version, '0.0.0')
})
