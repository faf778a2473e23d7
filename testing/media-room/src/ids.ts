import { randomBytes } from 'node:crypto'

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'

/** A new id of the form the protocol's clients expect ("PA_…", "TR_…", "RM_…"). */
export function newId(prefix: string): string {
  const bytes = randomBytes(12)
  let s = prefix
  for (const b of bytes) s += ALPHABET[b % ALPHABET.length]
  return s
}
