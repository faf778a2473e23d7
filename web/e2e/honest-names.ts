// What a page shows of names other people chose, read from its document: no bidirectional control
// that overrides, embeds or isolates by itself (U+202A–U+202E, U+2066, U+2067) in any text or
// attribute, isolates of our own (U+2068 … U+2069) only in pairs, and each occurrence of a name
// isolated from the text around it — set between FSI and PDI in its text, or alone in an element
// that starts a paragraph of its own (a block, a flex item) or isolates (`<bdi>`, `dir`,
// `unicode-bidi: isolate`).
import type { Page } from '@playwright/test'

export function namesLie(page: Page, names: readonly string[]): Promise<string[]> {
  return page.evaluate((names) => {
    const faults: string[] = []
    const CONTROLS = /[\u202a-\u202e\u2066\u2067]/
    const quote = (text: string) => JSON.stringify(text.length > 120 ? `${text.slice(0, 120)}…` : text)
    const isolates = (el: Element) => {
      const style = getComputedStyle(el)
      return (
        el.tagName === 'BDI' ||
        el.hasAttribute('dir') ||
        /isolate|plaintext/.test(style.unicodeBidi) ||
        (style.display !== 'inline' && style.display !== 'contents')
      )
    }
    const alone = (node: Text, name: string) => {
      if (node.data.trim() !== name) return false
      for (let el = node.parentElement; el; el = el.parentElement) {
        if ((el.textContent ?? '').trim() !== name) return false
        if (isolates(el)) return true
      }
      return false
    }
    const balanced = (text: string) => {
      let depth = 0
      for (const ch of text) {
        if (ch === '\u2068') depth++
        else if (ch === '\u2069' && --depth < 0) return false
      }
      return depth === 0
    }
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const node = n as Text
      const text = node.data
      if (CONTROLS.test(text)) faults.push(`a control in ${quote(text)}`)
      if (!balanced(text)) faults.push(`isolates not in pairs in ${quote(text)}`)
      for (const name of names) {
        for (let i = text.indexOf(name); i >= 0; i = text.indexOf(name, i + name.length)) {
          const wrapped = text[i - 1] === '\u2068' && text[i + name.length] === '\u2069'
          if (!wrapped && !alone(node, name)) {
            const around =
              node.parentElement?.closest('p, div, li, button, label, option, h1, h2, h3') ??
              node.parentElement
            faults.push(`${quote(name)} not isolated in ${quote(around?.textContent ?? text)}`)
          }
        }
      }
    }
    for (const el of document.querySelectorAll('*')) {
      for (const attr of ['title', 'aria-label', 'placeholder', 'alt']) {
        const value = el.getAttribute(attr)
        if (value && CONTROLS.test(value)) faults.push(`a control in ${attr} ${quote(value)}`)
      }
      if ((el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) && CONTROLS.test(el.value))
        faults.push(`a control in a field: ${quote(el.value)}`)
    }
    if (CONTROLS.test(document.title)) faults.push(`a control in the title ${quote(document.title)}`)
    return faults
  }, names)
}
