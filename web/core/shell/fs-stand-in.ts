// A Node stand-in of the shell's fs and path plugins for tests: the commands of shell/fs.ts and
// shell/path.ts answered on real files, rooted in a folder that plays the app data directory.
// Paths are taken as the shell takes them ("$APPDATA/…" or absolute, kept inside the root);
// every path a command names is recorded, refused ones included, so a test can see what the
// page tried to reach.
import * as fs from 'node:fs'
import * as nodePath from 'node:path'
import { pluginCommand } from './bridge'
import type { FakeBridge } from './fake-bridge'

export interface FsStandIn {
  root: string
  /** Every path named by an fs command, as resolved on disk (before the inside-the-root check). */
  touched: Array<{ command: string; path: string }>
}

const APPDATA = '$APPDATA'

function inside(path: string, root: string): boolean {
  const rel = nodePath.relative(root, path)
  return rel === '' || (!rel.startsWith('..') && !nodePath.isAbsolute(rel))
}

/** Joins like the shell does: an absolute part replaces what came before it. */
function shellJoin(parts: string[]): string {
  let out = ''
  for (const part of parts) out = nodePath.isAbsolute(part) || !out ? part : `${out}/${part}`
  return out ? nodePath.normalize(out) : ''
}

export function installFsStandIn(bridge: FakeBridge, root: string): FsStandIn {
  const standIn: FsStandIn = { root: nodePath.resolve(root), touched: [] }

  const resolvePath = (command: string, args: Record<string, unknown>): string => {
    const input = args.path
    if (typeof input !== 'string' || !input) throw `command ${command} missing required key path`
    let path: string
    if (input === APPDATA || input.startsWith(`${APPDATA}/`) || input.startsWith(`${APPDATA}\\`)) {
      path = nodePath.join(standIn.root, input.slice(APPDATA.length).replace(/^[/\\]+/, ''))
    } else if (nodePath.isAbsolute(input)) {
      path = nodePath.normalize(input)
    } else {
      throw `path not allowed: ${input}`
    }
    standIn.touched.push({ command, path })
    if (!inside(path, standIn.root)) throw `path not allowed: ${input}`
    return path
  }
  const option = (args: Record<string, unknown>, key: string, fallback: boolean): boolean => {
    const v = (args.options as Record<string, unknown> | undefined)?.[key]
    return typeof v === 'boolean' ? v : fallback
  }
  const failed = (what: string, input: unknown, e: unknown) =>
    `failed to ${what} ${String(input)}: ${(e as NodeJS.ErrnoException).code ?? String(e)}`

  const fsCmd = (name: string, run: (path: string, args: Record<string, unknown>) => unknown) =>
    bridge.handle(pluginCommand('fs', name), (args) => run(resolvePath(name, args), args))

  fsCmd('exists', (path) => {
    try {
      fs.lstatSync(path)
      return true
    } catch {
      return false
    }
  })
  fsCmd('mkdir', (path, args) => {
    try {
      fs.mkdirSync(path, { recursive: option(args, 'recursive', false) })
    } catch (e) {
      throw failed('create directory', args.path, e)
    }
    return null
  })
  fsCmd('read_file', (path, args) => {
    try {
      return fs.readFileSync(path).toString('base64')
    } catch (e) {
      throw failed('read', args.path, e)
    }
  })
  fsCmd('write_file', (path, args) => {
    if (typeof args.data !== 'string') throw 'command write_file missing required key data'
    const bytes = Buffer.from(args.data, 'base64')
    const append = option(args, 'append', false)
    if (!option(args, 'create', true) && !fs.existsSync(path)) throw failed('open', args.path, 'ENOENT')
    try {
      if (append) fs.appendFileSync(path, bytes)
      else fs.writeFileSync(path, bytes)
    } catch (e) {
      throw failed('open', args.path, e)
    }
    return null
  })
  fsCmd('read_dir', (path, args) => {
    try {
      return fs.readdirSync(path, { withFileTypes: true }).map((d) => ({
        name: d.name,
        isDirectory: d.isDirectory(),
        isFile: d.isFile(),
        isSymlink: d.isSymbolicLink(),
      }))
    } catch (e) {
      throw failed('read directory', args.path, e)
    }
  })
  fsCmd('remove', (path, args) => {
    if (!fs.existsSync(path)) throw failed('remove', args.path, 'ENOENT')
    try {
      fs.rmSync(path, { recursive: option(args, 'recursive', false) })
    } catch (e) {
      throw failed('remove', args.path, e)
    }
    return null
  })

  const pathCmd = (name: string, run: (args: Record<string, unknown>) => unknown) =>
    bridge.handle(pluginCommand('path', name), run)
  const text = (args: Record<string, unknown>) => String(args.path ?? '')
  pathCmd('resolve_directory', (args) => {
    if (args.directory === 'AppData' || args.directory === 'AppLocalData') return standIn.root
    throw `unknown directory: ${String(args.directory)}`
  })
  pathCmd('join', (args) => shellJoin((args.paths as string[] | undefined) ?? []))
  pathCmd('resolve', (args) => nodePath.resolve(shellJoin((args.paths as string[] | undefined) ?? [])))
  pathCmd('normalize', (args) => nodePath.normalize(text(args)))
  pathCmd('basename', (args) => nodePath.basename(text(args)))
  pathCmd('dirname', (args) => nodePath.dirname(text(args)))
  pathCmd('extname', (args) => nodePath.extname(text(args)).slice(1))
  pathCmd('is_absolute', (args) => nodePath.isAbsolute(text(args)))
  return standIn
}

/** Every file and folder under `dir`, relative to it, sorted: a picture of a tree for comparisons. */
export function listTree(dir: string): string[] {
  const out: string[] = []
  const walk = (at: string) => {
    for (const d of fs.readdirSync(at, { withFileTypes: true })) {
      const full = nodePath.join(at, d.name)
      out.push(nodePath.relative(dir, full) + (d.isDirectory() ? '/' : ''))
      if (d.isDirectory()) walk(full)
    }
  }
  walk(dir)
  return out.sort()
}
