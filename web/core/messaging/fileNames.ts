// File names come from the sender. Bidirectional controls let a name show in another order than
// it is saved in ("a\u202Etxt.exe" shows as "aexe.txt" and saves as an .exe), so they never reach a
// view, a save dialog or the cache.

// U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g

/** The name without bidirectional controls. */
export function withoutBidiControls(name: string): string {
  return name.replace(BIDI_CONTROLS, '')
}
