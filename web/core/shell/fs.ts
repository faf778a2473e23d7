import { invoke, pluginCommand } from './bridge'

// File access through the shell; paths are absolute or start with "$APPDATA".
const cmd = (name: string) => pluginCommand('fs', name)

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

export interface WriteOptions {
  append?: boolean
  create?: boolean
}

export interface OpenOptions {
  read?: boolean
  write?: boolean
  append?: boolean
  truncate?: boolean
  create?: boolean
  createNew?: boolean
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

export async function exists(path: string): Promise<boolean> {
  return (await invoke<boolean>(cmd('exists'), { path })) === true
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke(cmd('mkdir'), { path, options })
}

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>(cmd('read_file'), { path }))
}

export async function readTextFile(path: string): Promise<string> {
  return invoke<string>(cmd('read_text_file'), { path })
}

/** Reads a text file line by line without holding all of it in the page. */
export async function* readTextFileLines(path: string): AsyncGenerator<string> {
  const rid = await invoke<number>(cmd('read_text_file_lines'), { path })
  let done = false
  try {
    for (;;) {
      const { line } = await invoke<{ line: string | null }>(cmd('read_text_file_lines_next'), { rid })
      if (line === null) {
        done = true // the shell closed the resource at the end
        return
      }
      yield line
    }
  } finally {
    if (!done) await closeResource(rid).catch(() => undefined)
  }
}

export async function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}): Promise<void> {
  await invoke(cmd('write_file'), { path, data: bytesToBase64(data), options })
}

export async function writeTextFile(path: string, text: string, options: WriteOptions = {}): Promise<void> {
  await writeFile(path, new TextEncoder().encode(text), options)
}

export async function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>(cmd('read_dir'), { path })
}

export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke(cmd('remove'), { path, options })
}

export async function closeResource(rid: number): Promise<void> {
  await invoke(pluginCommand('resources', 'close'), { rid })
}

/** An open file for sequential writes (large downloads are written in pieces). */
export class FileHandle {
  private constructor(readonly rid: number) {}

  static async open(path: string, options: OpenOptions): Promise<FileHandle> {
    return new FileHandle(await invoke<number>(cmd('open'), { path, options }))
  }

  async write(data: Uint8Array): Promise<number> {
    return invoke<number>(cmd('write'), { rid: this.rid, data: bytesToBase64(data) })
  }

  async close(): Promise<void> {
    await closeResource(this.rid)
  }
}
