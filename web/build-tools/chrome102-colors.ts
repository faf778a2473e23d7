// The desktop web view is Chromium 102, which has no color-mix(). Tailwind writes every colour
// with an opacity modifier (ring-foreground/10, bg-primary/80, …) as a plain fallback followed by
// an @supports(color-mix) block, so Chromium 102 would show those colours fully opaque: black rings
// around every card in the light theme. This build step gives Chromium 102 the same colours:
// each theme variable that holds a plain colour gets two companions (--x-rgb: the channels,
// --x-a: its alpha) for the light and the dark theme, color-mix(in oklab, var(--x) N%, transparent)
// becomes rgb(var(--x-rgb) / calc(var(--x-a) * N / 100)), and the @supports test is replaced by
// one that Chromium 102 passes. Mixes it cannot express (currentcolor) stay as they are, are
// dropped by Chromium 102 and leave the fallback in place, as before.
import type { Plugin } from 'vite'

interface Rgba {
  r: number
  g: number
  b: number
  a: number
}

export function parseColor(value: string): Rgba | null {
  const v = value.trim().toLowerCase()
  let m = /^#([0-9a-f]{3,8})$/.exec(v)
  if (m) {
    let h = m[1]
    if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join('')
    if (h.length !== 6 && h.length !== 8) return null
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16)
    return { r: n(0), g: n(2), b: n(4), a: h.length === 8 ? Math.round((n(6) / 255) * 1000) / 1000 : 1 }
  }
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(v)
  if (m) {
    const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4])
    return { r: Math.round(+m[1]), g: Math.round(+m[2]), b: Math.round(+m[3]), a: alpha }
  }
  if (v === 'white' || v === '#fff') return { r: 255, g: 255, b: 255, a: 1 }
  if (v === 'black') return { r: 0, g: 0, b: 0, a: 1 }
  return null
}

/** Custom properties declared in the blocks whose selector list matches `selector`. */
function declarations(css: string, selector: RegExp): Map<string, string> {
  const out = new Map<string, string>()
  const block = /([^{}]+)\{([^{}]*)\}/g
  for (const m of css.matchAll(block)) {
    const selectors = m[1].split(',').map((s) => s.trim())
    if (!selectors.some((s) => selector.test(s))) continue
    // Only plain colours count: a later lab()/oklch() override for newer engines is skipped.
    for (const d of m[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+)/g)) if (parseColor(d[2])) out.set(d[1], d[2])
  }
  return out
}

export function lowerColorMix(css: string): string {
  const mixes = [...css.matchAll(/color-mix\(in oklab,\s*var\((--[\w-]+)\)\s*([\d.]+)%,\s*transparent\)/g)]
  if (mixes.length === 0) return css
  const used = new Set(mixes.map((m) => m[1]))
  const light = declarations(css, /^(:root|:host|html)$/)
  const dark = declarations(css, /^\.dark$/)
  const companions = (vars: Map<string, string>) => {
    const parts: string[] = []
    for (const name of used) {
      const raw = vars.get(name)
      const c = raw === undefined ? null : parseColor(raw)
      if (c) parts.push(`${name}-rgb:${c.r} ${c.g} ${c.b};${name}-a:${c.a}`)
    }
    return parts.join(';')
  }
  const known = new Set([...used].filter((n) => light.has(n)))
  let out = css.replace(
    /color-mix\(in oklab,\s*var\((--[\w-]+)\)\s*([\d.]+)%,\s*transparent\)/g,
    (all, name: string, pct: string) =>
      known.has(name) ? `rgb(var(${name}-rgb) / calc(var(${name}-a) * ${+pct / 100}))` : all,
  )
  out = out.replace(
    /@supports \(color:\s*color-mix\(in lab,\s*red,\s*red\)\)/g,
    '@supports (color:rgb(0 0 0 / 0%))',
  )
  const lightVars = companions(light)
  const darkVars = companions(dark)
  if (lightVars) out += `:root{${lightVars}}`
  if (darkVars) out += `.dark{${darkVars}}`
  return out
}

export function chrome102Colors(): Plugin {
  return {
    name: 'kavro-chrome102-colors',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'asset' && file.fileName.endsWith('.css') && typeof file.source === 'string') {
          file.source = lowerColorMix(file.source)
        }
      }
    },
  }
}
