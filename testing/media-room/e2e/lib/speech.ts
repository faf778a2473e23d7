import { execFile } from 'node:child_process'
import { mkdir, stat } from 'node:fs/promises'
import { dirname } from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

// Short word gaps keep a 50 ms window of speech in every stretch of two seconds.
const TEXT = 'Раз, два, три. Проверка связи: говорит комната, слышно хорошо. Четыре, пять, шесть, семь.'

/** Speech made by espeak-ng (16-bit mono WAV), the fake microphone of the browser tests. */
export async function makeSpeech(path: string): Promise<void> {
  await mkdir(dirname(path), { recursive: true })
  try {
    await run('espeak-ng', ['-v', 'ru', '-s', '170', '-g', '1', '-w', path, TEXT])
  } catch (e) {
    throw new Error(`espeak-ng could not make the speech file (scripts/deps lists it): ${(e as Error).message}`)
  }
  const { size } = await stat(path)
  if (size < 44 + 22050) throw new Error(`espeak-ng wrote only ${size} bytes to ${path}`)
}
