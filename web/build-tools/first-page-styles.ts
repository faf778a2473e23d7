// The application's stylesheet is one sheet for every page (Tailwind writes the utilities of all
// sources into it), and the first page waits for all of it: its parse and the style of the first
// layout took a tenth of the sign-in page's start in the desktop web view. So the host page links
// a sheet of only the rules the entry and the sign-in page's scripts can use, and names the whole
// sheet in a meta element: the page loads it in place of the first once that page is on screen,
// and before any other page opens (core/app/deferredStyles.ts). Runs after the layers are
// flattened, on the final stylesheet.
import { createHash } from 'node:crypto'
import postcss from 'postcss'
import type { Plugin } from 'vite'

export const DEFERRED_STYLES_META = 'kavro-deferred-styles'

/**
 * Every run of characters a class name can be made of, as Tailwind scans sources for them: the
 * classes of a string literal are separated by its blanks and quotes.
 */
export function classCandidates(code: string): Set<string> {
  return new Set(code.match(/[\w:\-/.[\]()%#!@&*=+~>,]+/g) ?? [])
}

const unescapeCss = (s: string) =>
  s
    .replace(/\\([0-9a-fA-F]{1,6}) ?/g, (_, hex: string) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/\\(.)/g, '$1')

/** The class names a selector requires, :is()/:where()/:not() arguments included. */
export function selectorClasses(selector: string): string[] {
  return [...selector.matchAll(/\.((?:\\[0-9a-fA-F]{1,6} ?|\\.|[\w-])+)/g)].map((m) => unescapeCss(m[1]))
}

/**
 * The rules of `css` that can apply to elements carrying only the classes in `classes`: those
 * with a selector whose every class is among them (a selector without classes always can).
 * Keyframes, custom property and font rules stay; a conditional group left empty goes.
 */
export function firstPageRules(css: string, classes: ReadonlySet<string>): string {
  const root = postcss.parse(css)
  root.walkRules((rule) => {
    const parent = rule.parent
    if (parent?.type === 'atrule' && /keyframes$/i.test((parent as postcss.AtRule).name)) return
    if (!rule.selectors.some((s) => selectorClasses(s).every((c) => classes.has(c)))) rule.remove()
  })
  root.walkAtRules((at) => {
    if (at.nodes && at.nodes.length === 0 && /^(media|supports|container)$/i.test(at.name)) at.remove()
  })
  return root.toString()
}

const hashOf = (text: string) => createHash('sha256').update(text).digest('base64url').slice(0, 8)

/** `firstPage`: the lazily loaded view of the first page, by module id. */
export function firstPageStyles(firstPage: RegExp): Plugin {
  return {
    name: 'kavro-first-page-styles',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const html = bundle['index.html']
        if (html?.type !== 'asset' || typeof html.source !== 'string') return
        const sheet = /<link rel="stylesheet"[^>]*href="\/(assets\/[^"]+\.css)"/.exec(html.source)?.[1]
        const entry = /<script type="module"[^>]*src="\/(assets\/[^"]+\.js)"/.exec(html.source)?.[1]
        if (!sheet || !entry) return
        const full = bundle[sheet]
        const entryChunk = bundle[entry]
        if (full?.type !== 'asset' || typeof full.source !== 'string' || entryChunk?.type !== 'chunk') return
        const chunks = Object.values(bundle).filter((f) => f.type === 'chunk')
        const view = chunks.find((c) => c.facadeModuleId && firstPage.test(c.facadeModuleId))
        if (!view) throw new Error(`no chunk of the first page (${firstPage}) to take its classes from`)
        // The entry, the view and what they import statically: the scripts of the first page.
        const seen = new Set<string>()
        const queue = [entryChunk.fileName, view.fileName]
        let code = ''
        while (queue.length) {
          const name = queue.pop()!
          const chunk = bundle[name]
          if (seen.has(name) || chunk?.type !== 'chunk') continue
          seen.add(name)
          code += chunk.code
          queue.push(...chunk.imports)
        }
        const first = firstPageRules(full.source, classCandidates(code))
        const name = `assets/first-page-${hashOf(first)}.css`
        this.emitFile({ type: 'asset', fileName: name, source: first })
        html.source = html.source
          .replace(`href="/${sheet}"`, `href="/${name}"`)
          .replace('</head>', `  <meta name="${DEFERRED_STYLES_META}" content="/${sheet}">\n  </head>`)
      },
    },
  }
}
