import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { it } from 'node:test'

it('starts with one command on a loopback port and says so in one line', async () => {
  const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--quiet'], {
    cwd: new URL('..', import.meta.url),
    env: { ...process.env, PORT: '0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  try {
    const line: string = await new Promise((resolve, reject) => {
      let out = ''
      child.stdout!.on('data', (d: Buffer) => {
        out += d.toString()
        if (out.includes('\n')) resolve(out.split('\n')[0])
      })
      child.once('exit', (code) => reject(new Error(`exited with ${code}`)))
    })
    const m = /^dev-service listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)
    assert.ok(m, line)
    const health = await fetch(`${m[1]}/health`, { method: 'HEAD' })
    assert.equal(health.status, 200)
  } finally {
    child.kill('SIGTERM')
  }
})
