// The program's version, as its built-in configuration states it (native/src/shell/app_context.hpp),
// so the web build outside the desktop shell names the same version as the program itself.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const CONFIG = fileURLToPath(new URL('../../native/src/shell/app_context.hpp', import.meta.url))

export function programVersion(source = readFileSync(CONFIG, 'utf8')): string {
  const match = /kVersion\s*=\s*"([^"]+)"/.exec(source)
  if (!match) throw new Error(`no kVersion in ${CONFIG}`)
  return match[1]
}
