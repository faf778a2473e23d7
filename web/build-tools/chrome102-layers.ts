// The desktop web view (Chromium 102) hangs on the second document load when its cached stylesheet
// holds cascade layers: the first load renders, a reload never finishes. Tailwind writes every
// rule into @layer blocks, so the emitted stylesheet is rewritten without them: each layer's rules
// get the specificity that keeps the cascade order the layers gave them (later layers and unlayered
// rules win as before). It runs on the final stylesheet, after Tailwind and the colour lowering,
// and the result goes through lightningcss once more, lowered and minified for Chromium 102.
// Rules that were outside every layer carry the largest raise; the stylesheet names it in
// --kavro-unlayered-rank so that styles injected at run time (naive-ui) get it too
// (core/app/unlayeredStyles.ts): unlayered styles outrank the layers, as they did.
import { createHash } from 'node:crypto'
import postcss from 'postcss'
import cascadeLayers from '@csstools/postcss-cascade-layers'
import { transform } from 'lightningcss'
import type { Plugin } from 'vite'
import { individualTransforms } from './chrome102-transforms.ts'
import { isRaised, raiseOf, raiseSelector } from '../core/app/unlayeredStyles.ts'

export const chrome102Targets = { chrome: 102 << 16 }

/** The stylesheet without its layers, and the rank its unlayered rules carry (0 when it had none). */
export async function flattenLayers(css: string, from = 'style.css'): Promise<string> {
  const flat = await flattenOnly(css, from)
  return withRank(flat, unlayeredRank(flat))
}

const withRank = (css: string, rank: number) => `${css}:root{${UNLAYERED_RANK_PROPERTY}:${rank}}`

async function flattenOnly(css: string, from: string): Promise<string> {
  const warnings: string[] = []
  const result = await postcss([cascadeLayers(), individualTransforms()]).process(css, { from, map: false })
  for (const w of result.warnings()) warnings.push(w.toString())
  // A warning means the order could not be kept (revert-layer, conditional layer orders):
  // the build fails rather than ship a stylesheet that looks different.
  if (warnings.length) throw new Error(`cascade layers in ${from}: ${warnings.join('; ')}`)
  const { code } = transform({
    filename: from,
    code: Buffer.from(result.css),
    minify: true,
    targets: chrome102Targets,
  })
  return mergeRaises(code.toString())
}

/**
 * The flattening raises a layer's selectors by n `:not(#\#)` in a row; one `:not()` of n ids has
 * the same specificity and matches the same elements, in a third of the text (the entry's
 * stylesheet held some 10,000 of them: 100 kB of its 220 kB).
 */
export function mergeRaises(css: string): string {
  return css.replace(/(?::not\(#\\#\))+/g, (run) => raiseOf(run.length / ':not(#\\#)'.length))
}

/**
 * A stylesheet of a lazy chunk (component styles, a library's sheet) has no layers: all its rules
 * are unlayered and must outrank the entry's layers, as they did, so they take the entry's rank.
 */
export async function raiseUnlayered(css: string, rank: number, from = 'chunk.css'): Promise<string> {
  if (rank <= 0) return css
  const result = await postcss([
    {
      postcssPlugin: 'kavro-raise-unlayered',
      Rule(rule) {
        const parent = rule.parent
        if (parent?.type === 'atrule' && /keyframes$/i.test((parent as postcss.AtRule).name)) return
        if (!isRaised(rule.selector)) rule.selector = raiseSelector(rule.selector, rank)
      },
    },
  ]).process(css, { from, map: false })
  return result.css
}

export const UNLAYERED_RANK_PROPERTY = '--kavro-unlayered-rank'

/** The highest raise (`:not(#\#…)`, see mergeRaises) in any selector: the rank of unlayered rules. */
export function unlayeredRank(css: string): number {
  let rank = 0
  for (const m of css.matchAll(/:not\(((?:#\\#)+)\)/g)) rank = Math.max(rank, m[1].length / '#\\#'.length)
  return rank
}

export function chrome102Layers(): Plugin {
  return {
    name: 'kavro-chrome102-layers',
    apply: 'build',
    enforce: 'post',
    // Last of all generateBundle hooks: the preload lists of lazy chunks name their stylesheets
    // only once the build's own import analysis has run, and they must see the new names too.
    generateBundle: {
      order: 'post',
      async handler(_options, bundle) {
        const renamed = new Map<string, string>()
        const sheets = Object.values(bundle).filter(
          (file): file is typeof file & { type: 'asset'; source: string } =>
            file.type === 'asset' && file.fileName.endsWith('.css') && typeof file.source === 'string',
        )
        const flat = new Map<string, string>()
        for (const file of sheets) flat.set(file.fileName, await flattenOnly(file.source, file.fileName))
        // The entry's layers set the rank; a stylesheet without layers takes it for all its rules, so
        // no stylesheet names a lower one and every unlayered rule still outranks every layer.
        const rank = Math.max(0, ...[...flat.values()].map(unlayeredRank))
        for (const file of sheets) {
          const own = flat.get(file.fileName)!
          const raised = unlayeredRank(own) === 0 ? await raiseUnlayered(own, rank, file.fileName) : own
          const source = withRank(raised, rank)
          // The name's hash was taken before this rewrite: a new stylesheet under an old name
          // could be served from the web view's cache after an update.
          const hash = createHash('sha256').update(source).digest('base64url').slice(0, 8)
          const name = file.fileName.replace(/-[\w-]{8}\.css$/, `-${hash}.css`)
          if (name === file.fileName) {
            file.source = source
          } else {
            renamed.set(file.fileName, name)
            delete bundle[file.fileName]
            this.emitFile({ type: 'asset', fileName: name, source })
          }
        }
        if (renamed.size === 0) return
        const rename = (text: string) => {
          for (const [from, to] of renamed) text = text.split(from).join(to)
          return text
        }
        for (const file of Object.values(bundle)) {
          if (file.type === 'chunk') file.code = rename(file.code)
          else if (typeof file.source === 'string') file.source = rename(file.source)
        }
      },
    },
  }
}
