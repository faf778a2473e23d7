// vi.waitFor and vi.waitUntil wait for something to happen, never for a speed, but their default
// time-out of one second runs out on a loaded machine (CI runs these tests beside compilers and
// browsers). Without a time-out of its own, a wait here gives up after ten seconds.
import { vi } from 'vitest'

const PATIENCE_MS = 10_000

type WaitOptions = number | { timeout?: number; interval?: number } | undefined
const patient = (options: WaitOptions) =>
  typeof options === 'number' ? options : { ...options, timeout: options?.timeout ?? PATIENCE_MS }

const { waitFor, waitUntil } = vi
vi.waitFor = ((callback, options) => waitFor(callback, patient(options))) as typeof vi.waitFor
vi.waitUntil = ((callback, options) => waitUntil(callback, patient(options))) as typeof vi.waitUntil
