import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('..', import.meta.url))

for (const signal of ['SIGTERM', 'SIGINT'] as const) {
  test(`starts on the port asked for and ends cleanly on ${signal}`, async () => {
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', '--quiet'], { cwd: root })
    let out = ''
    child.stdout.setEncoding('utf8')
    const url = await new Promise<string>((resolve, reject) => {
      child.stdout.on('data', (d: string) => {
        out += d
        const m = /media-room listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)
        if (m) resolve(m[1]!)
      })
      child.once('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)))
    })
    assert.equal(await (await fetch(url)).text(), 'OK')
    child.kill(signal)
    const [code] = await once(child, 'exit')
    assert.equal(code, 0)
  })
}

for (const [args, message] of [
  [['--port', 'x'], /port must be a whole number/],
  [['--ice-servers', 'stun:127.0.0.1:3478,http://example.invalid'], /ice-servers must be stun: or turn: URLs/],
] as const) {
  test(`${args.join(' ')} is refused`, async () => {
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', ...args], { cwd: root })
    let err = ''
    child.stderr.on('data', (d) => (err += d))
    const [code] = await once(child, 'exit')
    assert.equal(code, 2)
    assert.match(err, message)
  })
}
