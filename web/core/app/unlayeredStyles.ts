// The built stylesheet has no cascade layers (the desktop web view hangs on reloads with them):
// its layers keep their order through raised specificity instead (build-tools/chrome102-layers.ts).
// Styles that components inject at run time (naive-ui) are unlayered, and with real layers they
// outranked every layered rule; against the raised rules Tailwind's reset would win over them.
// So each injected stylesheet gets the raise of the unlayered rules, which the stylesheet names.
// A raise of rank n is one `:not()` of n ids that no element has (`:not(#\#…#\#)`): the
// specificity of n ids, written once rather than as n `:not(#\#)` in a row.

const RANK_PROPERTY = '--kavro-unlayered-rank'
const RAISE_ID = '#\\#'
/** What every raised selector holds, whatever its rank. */
const RAISED = `:not(${RAISE_ID}`

/** The raise of rank `rank`: the specificity of that many ids, matching every element. */
export const raiseOf = (rank: number) => `:not(${RAISE_ID.repeat(rank)})`

/** Whether a selector (list) already carries a raise. */
export const isRaised = (selector: string) => selector.includes(RAISED)
const LEGACY_PSEUDO_ELEMENT = /^:(?:before|after|first-line|first-letter)(?![\w-])/i

/**
 * Walks `text` past quotes, escapes and brackets, calling `visit` for each character at the top
 * level; stops at the first index for which `visit` answers true and returns it (else -1).
 */
function findTopLevel(text: string, visit: (c: string, i: number) => boolean): number {
  let depth = 0
  let quote = ''
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (quote) {
      if (c === '\\') i++
      else if (c === quote) quote = ''
    } else if (c === '\\') i++
    else if (c === '"' || c === "'") quote = c
    else if (c === '(' || c === '[') depth++
    else if (c === ')' || c === ']') depth--
    else if (depth === 0 && visit(c, i)) return i
  }
  return -1
}

/** Splits a selector list at its top-level commas. */
function splitList(list: string): string[] {
  const parts: string[] = []
  let start = 0
  findTopLevel(list, (c, i) => {
    if (c === ',') {
      parts.push(list.slice(start, i))
      start = i + 1
    }
    return false
  })
  parts.push(list.slice(start))
  return parts.map((p) => p.trim())
}

/** Where the raise goes in one selector: before a pseudo-element, else at the end. */
function raisePoint(selector: string): number {
  const at = findTopLevel(
    selector,
    (c, i) => c === ':' && (selector[i + 1] === ':' || LEGACY_PSEUDO_ELEMENT.test(selector.slice(i))),
  )
  return at < 0 ? selector.length : at
}

export function raiseSelector(list: string, rank: number): string {
  if (rank <= 0) return list
  const raise = raiseOf(rank)
  return splitList(list)
    .map((s) => {
      const at = raisePoint(s)
      return s.slice(0, at) + raise + s.slice(at)
    })
    .join(', ')
}

function raiseRules(rules: CSSRuleList, rank: number): void {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSStyleRule) {
      if (!isRaised(rule.selectorText)) rule.selectorText = raiseSelector(rule.selectorText, rank)
    } else if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
      raiseRules(rule.cssRules, rank)
    }
  }
}

function raiseStyleElement(el: HTMLStyleElement, rank: number): void {
  try {
    if (el.sheet) raiseRules(el.sheet.cssRules, rank)
  } catch (e) {
    console.warn('[styles] an injected stylesheet could not be raised:', e)
  }
}

let observer: MutationObserver | null = null

/**
 * Starts raising injected stylesheets; a stylesheet with real layers (development) needs none.
 * The entry script may run before the stylesheet that names the rank is in (a module script does
 * not wait for it): then it starts once a stylesheet still loading has loaded.
 */
export function installUnlayeredStyles(doc: Document = document): void {
  if (observer) return
  const rank = Number.parseInt(getComputedStyle(doc.documentElement).getPropertyValue(RANK_PROPERTY), 10)
  if (!(rank > 0)) {
    const loading = Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')).filter(
      (link) => !link.sheet,
    )
    for (const link of loading)
      link.addEventListener('load', () => installUnlayeredStyles(doc), { once: true })
    return
  }
  for (const el of Array.from(doc.querySelectorAll('style'))) raiseStyleElement(el, rank)
  // A style element is added, or its text replaced (which builds a new, unraised sheet).
  observer = new MutationObserver((mutations) => {
    const touched = new Set<HTMLStyleElement>()
    for (const m of mutations) {
      const target = m.target.nodeType === Node.TEXT_NODE ? m.target.parentNode : m.target
      if (target instanceof HTMLStyleElement) touched.add(target)
      for (const node of Array.from(m.addedNodes)) if (node instanceof HTMLStyleElement) touched.add(node)
    }
    for (const el of touched) raiseStyleElement(el, rank)
  })
  observer.observe(doc.head, { childList: true, subtree: true, characterData: true })
}
