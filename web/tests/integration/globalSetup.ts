// Starts the development service on a free loopback port for the integration tests and points
// the application's service settings at it.
import { spawn, type ChildProcess } from 'node:child_process'
import { fileURLToPath } from 'node:url'

let child: ChildProcess | undefined

export async function setup(): Promise<void> {
  const cwd = fileURLToPath(new URL('../../../testing/dev-service', import.meta.url))
  child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', '--port', '0', '--access-ttl', '60'], {
    cwd,
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('development service did not start in 30 s')), 30_000)
    let out = ''
    child!.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString()
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    child!.on('exit', (code) => reject(new Error(`development service exited with ${code}`)))
  })
  process.env.KAVRO_TEST_SERVICE = url
  process.env.VITE_AUTH_SERVICE_BASE_URL = url
  process.env.VITE_CHAT_SERVICE_BASE_URL = `${url}/api`
  process.env.VITE_COMMUNITY_SERVICE_BASE_URL = url
  process.env.VITE_CONNECTIVITY_PROBE_SITES = `${url}/__probe/a,${url}/__probe/b`
}

export async function teardown(): Promise<void> {
  child?.kill('SIGTERM')
}
