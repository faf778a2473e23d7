// tailwind-merge builds its tables of every utility at its first merge: some 20 ms of the page's
// thread in the desktop web view, before the first page can render. A merge depends only on the
// class list and on the merger's version, so the merges of a start are kept in web storage, and
// the next start's first page finds its own there and builds no tables.
import { twMerge } from 'tailwind-merge'

export const CLASS_MERGES_KEY = 'kavro_class_merges_v1'
/** The merges of a start's first second (its first page's) are kept; later ones are not. */
export const SAVE_AFTER_MS = 1000
/** At most this many are kept (a start makes a few dozen). */
export const KEPT_MERGES = 400

interface Stored {
  merger: string
  merges: Record<string, string>
}

/** The merges a previous start kept. */
let stored: Map<string, string> | null = null
/** This page's merges, stored or made, until they are saved. */
let used: Map<string, string> | null = new Map()
/** Whether a merge was made afresh: only then is there anything new to save. */
let madeAfresh = false

function load(merger: string): Map<string, string> {
  try {
    const s = JSON.parse(localStorage.getItem(CLASS_MERGES_KEY) ?? 'null') as Stored | null
    if (s?.merger === merger && s.merges && typeof s.merges === 'object')
      return new Map(Object.entries(s.merges).filter(([, v]) => typeof v === 'string'))
  } catch {
    // unreadable or unavailable: merged afresh
  }
  return new Map()
}

function save(merger: string): void {
  const merges = used
  used = null
  if (!merges || !madeAfresh) return
  try {
    localStorage.setItem(CLASS_MERGES_KEY, JSON.stringify({ merger, merges: Object.fromEntries(merges) }))
  } catch {
    // storage full or unavailable: the next start merges afresh
  }
}

/** `twMerge(classes)`, from the merges a previous start of this merger version kept when it can. */
export function mergeClasses(classes: string, merger = __KAVRO_CLASS_MERGER__): string {
  if (!stored) {
    stored = load(merger)
    setTimeout(() => save(merger), SAVE_AFTER_MS)
  }
  let merged = stored.get(classes)
  if (merged === undefined) {
    // tailwind-merge keeps its own cache of recent merges: the stored ones are only the start's.
    merged = twMerge(classes)
    madeAfresh = true
  }
  if (used && used.size < KEPT_MERGES) used.set(classes, merged)
  return merged
}
