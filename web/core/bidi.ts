// Text another person chose — a name, a file name — is shown in the order it is stored in and
// leaves the text around it in its own order. Bidirectional controls would undo both: an override
// shows "\u202Ekcin-ecila" as "alice-nick" and "a\u202Etxt.exe" as "aexe.txt" (saved as an .exe),
// and an embedding left open turns the rest of a sentence backwards. So they are removed where
// such text comes in, and a name set into a sentence is isolated from it.

// U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g

/** The text without bidirectional controls. */
export function withoutBidiControls(text: string): string {
  return text.replace(BIDI_CONTROLS, '')
}

/** A text field of a record as a name: a string without bidirectional controls, else null. */
export function nameText(value: unknown): string | null {
  return typeof value === 'string' ? withoutBidiControls(value) : null
}

/**
 * The name set between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, for a sentence built as
 * a string (a toast, a confirmation, a notification): a right-to-left name then neither takes
 * the quotes or words after it into its run nor moves them. In a template a name is put in `<bdi>`.
 */
export function isolated(name: string): string {
  return `\u2068${name}\u2069`
}
