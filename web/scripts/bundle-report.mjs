#!/usr/bin/env node
// Sizes of the production bundle: all JavaScript, and what the first route loads (the entry
// module and its static imports as listed by the host page), raw and compressed.
//   node scripts/bundle-report.mjs [distDir]     (default ../dist; run `npm run build` first)
import { readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { brotliCompressSync, constants, gzipSync } from 'node:zlib'

const dist = resolve(process.argv[2] ?? new URL('../../dist', import.meta.url).pathname)
const assets = join(dist, 'assets')

function sizes(files) {
  let raw = 0
  let gzip = 0
  let brotli = 0
  for (const f of files) {
    const data = readFileSync(join(dist, f))
    raw += data.length
    gzip += gzipSync(data, { level: 9 }).length
    brotli += brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
  }
  return { files: files.length, raw, gzip, brotli }
}

const kb = (n) => `${(n / 1024).toFixed(1)} kB`
const row = (name, s) =>
  `${name.padEnd(24)} ${String(s.files).padStart(5)} ${kb(s.raw).padStart(11)} ${kb(s.gzip).padStart(11)} ${kb(s.brotli).padStart(11)}`

const allJs = readdirSync(assets)
  .filter((f) => f.endsWith('.js'))
  .map((f) => `assets/${f}`)

// The first route: the entry script and the module preloads of index.html, then the static
// imports of those chunks (the lazy views are dynamic imports and stay out).
const html = readFileSync(join(dist, 'index.html'), 'utf8')

/** The files plus everything they import statically (dynamic imports are lazy and stay out). */
function closure(files) {
  const seen = new Set(files)
  const queue = [...files]
  while (queue.length) {
    const code = readFileSync(join(dist, queue.pop()), 'utf8')
    for (const m of code.matchAll(
      /(?:^|[;\n}])\s*import\s*(?:[\w{}$*,\s]+from\s*)?["']\.\/([^"']+\.js)["']/g,
    )) {
      const dep = `assets/${m[1]}`
      if (!seen.has(dep)) {
        seen.add(dep)
        queue.push(dep)
      }
    }
  }
  return seen
}

const initial = closure([...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]))
const login = allJs.filter((f) => /\/LoginPage-/.test(f))
const allCss = readdirSync(assets)
  .filter((f) => f.endsWith('.css'))
  .map((f) => `assets/${f}`)
// The sign-in page's own rules, linked first: a part of the whole sheet, not counted twice.
const firstPageCss = allCss.filter((f) => /\/first-page-/.test(f))
const css = allCss.filter((f) => !firstPageCss.includes(f))

console.log(`bundle in ${dist}`)
console.log(`${'part'.padEnd(24)} files         raw        gzip      brotli`)
console.log(row('all JavaScript', sizes(allJs)))
console.log(row('initial JavaScript', sizes([...initial])))
console.log(row('sign-in view chunk', sizes(login)))
console.log(row('stylesheet', sizes(css)))
console.log(row('first-page stylesheet', sizes(firstPageCss)))
console.log(row('sign-in route JS', sizes([...closure([...initial, ...login])])))
// The signed-in routes: the main layout with the empty messenger page, and with a chat page.
const view = (name) => allJs.filter((f) => new RegExp(`/${name}-`).test(f))
const signedIn = [...initial, ...view('MainLayout')]
console.log(row('signed-in "/" route JS', sizes([...closure([...signedIn, ...view('MessengerEmptyPage')])])))
console.log(row('chat route JS', sizes([...closure([...signedIn, ...view('ChatPage')])])))
