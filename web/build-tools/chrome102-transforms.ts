// The desktop web view is Chromium 102, which has no individual transform properties (translate,
// rotate, scale: Chromium 104). Tailwind writes every translate-*, rotate-* and scale-* utility
// with them, so in the desktop window dialogs centred with -translate-x-1/2 sit half their size
// off centre, switch thumbs never move and chevrons never turn. This build step writes each of
// them as a custom property holding the matching transform function, and gives the rule one
// transform that composes all three in the order the individual properties apply (translate,
// rotate, scale, then the rule's own transform). The properties are registered as not inherited,
// so an element without such a utility composes the identity. Keyframes that animate transform
// keep the element's own translate, rotate and scale in front, as the individual properties would
// (a dialog stays centred while it zooms in).
import postcss from 'postcss'
import type { Declaration, Plugin } from 'postcss'

const VARIABLE = {
  translate: '--kavro-translate',
  rotate: '--kavro-rotate',
  scale: '--kavro-scale',
} as const
type Individual = keyof typeof VARIABLE

const IDENTITY: Record<Individual, string> = {
  translate: 'translate(0,0)',
  rotate: 'rotate(0deg)',
  scale: 'scale(1,1)',
}

export const COMPOSED_TRANSFORM = (Object.keys(VARIABLE) as Individual[])
  .map((p) => `var(${VARIABLE[p]},${IDENTITY[p]})`)
  .join(' ')

const REGISTRATIONS = Object.values(VARIABLE)
  .map((name) => `@property ${name}{syntax:"*";inherits:false}`)
  .join('')

/** Splits a value at its top-level blanks: "var(--a) calc(1px + 2px)" → two parts. */
export function splitValue(value: string): string[] {
  const parts: string[] = []
  let depth = 0
  let current = ''
  for (const ch of value.trim()) {
    if (ch === '(') depth++
    else if (ch === ')') depth--
    if (/\s/.test(ch) && depth === 0) {
      if (current) parts.push(current)
      current = ''
    } else {
      current += ch
    }
  }
  if (current) parts.push(current)
  return parts
}

const RESETS = new Set(['none', 'initial', 'unset', 'revert', 'revert-layer', 'inherit'])

/** The transform function an individual property's value stands for; null for a form it cannot write. */
export function transformFunction(property: Individual, value: string): string | null {
  const v = value.replace(/\s*!important\s*$/i, '')
  if (RESETS.has(v.trim().toLowerCase())) return IDENTITY[property]
  const parts = splitValue(v)
  if (property === 'translate') {
    if (parts.length === 1) return `translate(${parts[0]},0)`
    if (parts.length === 2) return `translate(${parts[0]},${parts[1]})`
    if (parts.length === 3) return `translate3d(${parts.join(',')})`
    return null
  }
  if (property === 'scale') {
    if (parts.length === 1) return `scale(${parts[0]},${parts[0]})`
    if (parts.length === 2) return `scale(${parts[0]},${parts[1]})`
    if (parts.length === 3) return `scale3d(${parts.join(',')})`
    return null
  }
  if (parts.length === 1) return `rotate(${parts[0]})`
  if (parts.length === 2) {
    const axis = parts[0].toLowerCase()
    if (axis === 'x' || axis === 'y' || axis === 'z') return `rotate${axis.toUpperCase()}(${parts[1]})`
    return null
  }
  if (parts.length === 4) return `rotate3d(${parts.join(',')})`
  return null
}

const inKeyframes = (decl: Declaration) => {
  for (let node = decl.parent?.parent; node; node = node.parent) {
    if (node.type === 'atrule' && /keyframes$/i.test((node as postcss.AtRule).name)) return true
  }
  return false
}

function individualTransforms(): Plugin {
  let used = false
  return {
    postcssPlugin: 'kavro-individual-transforms',
    Once() {
      used = false
    },
    Declaration(decl) {
      const property = decl.prop.toLowerCase()
      if (property === 'transform') {
        // Keyframes animate transform over the element's own translate, rotate and scale.
        if (inKeyframes(decl) && !decl.value.includes(VARIABLE.translate)) {
          decl.value = `${COMPOSED_TRANSFORM} ${decl.value}`
        }
        return
      }
      if (!(property in VARIABLE) || inKeyframes(decl)) return
      const fn = transformFunction(property as Individual, decl.value)
      if (fn === null) return
      used = true
      const rule = decl.parent!
      decl.replaceWith(decl.clone({ prop: VARIABLE[property as Individual], value: fn, important: false }))
      let own: Declaration | undefined
      rule.each((node) => {
        if (node.type === 'decl' && node.prop.toLowerCase() === 'transform') own = node
      })
      if (!own) {
        rule.append({ prop: 'transform', value: COMPOSED_TRANSFORM })
      } else if (!own.value.includes(VARIABLE.translate)) {
        own.value = own.value === 'none' ? COMPOSED_TRANSFORM : `${COMPOSED_TRANSFORM} ${own.value}`
      }
    },
    OnceExit(root) {
      if (!used) return
      const first = root.first
      if (first?.type === 'atrule' && first.name.toLowerCase() === 'charset') first.after(postcss.parse(REGISTRATIONS))
      else root.prepend(postcss.parse(REGISTRATIONS))
    },
  }
}
individualTransforms.postcss = true

export { individualTransforms }

/** The stylesheet with its translate, rotate and scale declarations written as transforms. */
export async function lowerIndividualTransforms(css: string, from = 'style.css'): Promise<string> {
  const result = await postcss([individualTransforms()]).process(css, { from, map: false })
  return result.css
}
