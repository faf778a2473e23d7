// Bundles the harness page with livekit-client and serves it on loopback:
//   node page/serve.mjs --port N
import { build } from 'esbuild'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { parseArgs } from 'node:util'

const { values } = parseArgs({ options: { port: { type: 'string', default: '0' } } })
const here = new URL('.', import.meta.url)

const bundle = await build({
  entryPoints: [new URL('main.ts', here).pathname],
  bundle: true,
  format: 'iife',
  // The desktop program's web view is Chromium 102: the same bundle must run there.
  target: 'chrome102',
  sourcemap: 'inline',
  write: false,
  logLevel: 'warning',
})
const files = new Map([
  ['/', { type: 'text/html; charset=utf-8', body: await readFile(new URL('index.html', here)) }],
  ['/dist/main.js', { type: 'text/javascript; charset=utf-8', body: Buffer.from(bundle.outputFiles[0].contents) }],
])

const server = createServer((req, res) => {
  const file = files.get(new URL(req.url ?? '/', 'http://x').pathname)
  if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404).end()
    return
  }
  res.writeHead(200, { 'Content-Type': file.type, 'Cache-Control': 'no-store' })
  res.end(req.method === 'HEAD' ? undefined : file.body)
})
server.listen(Number(values.port), '127.0.0.1', () => {
  console.log(`harness page on http://127.0.0.1:${server.address().port}`)
})
const stop = () => server.close(() => process.exit(0))
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
