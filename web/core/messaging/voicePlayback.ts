// One voice message plays at a time across the whole page. The thread's players form a queue
// in time order, so a run of voice messages plays through by itself; a player outside the
// thread (the info panel's list) claims playback instead of joining the queue.
import { readonly, ref, type Ref } from 'vue'

export interface VoiceController {
  play(): void | Promise<void>
  pause(): void
}

interface VoiceEntry {
  messageId: number
  createdAt: string
  controller: VoiceController
}

const entries: VoiceEntry[] = []
const playing = ref<number | null>(null)
let claimant: { pause(): void } | null = null

export const playingVoiceId: Readonly<Ref<number | null>> = readonly(playing)

function timeOf(createdAt: string): number {
  const t = Date.parse(createdAt)
  return Number.isFinite(t) ? t : 0
}

function byTime(a: VoiceEntry, b: VoiceEntry): number {
  return timeOf(a.createdAt) - timeOf(b.createdAt) || a.messageId - b.messageId
}

function find(messageId: number): VoiceEntry | undefined {
  return entries.find((e) => e.messageId === messageId)
}

function safePause(controller: { pause(): void }): void {
  try {
    controller.pause()
  } catch {
    /* a player that cannot pause has nothing playing */
  }
}

// A refused play (no source yet, autoplay policy) must not leave the queue naming it as playing.
function start(entry: VoiceEntry): void {
  playing.value = entry.messageId
  const failed = () => {
    if (playing.value === entry.messageId) playing.value = null
  }
  try {
    const result = entry.controller.play()
    if (result && typeof result.catch === 'function') result.catch(failed)
  } catch {
    failed()
  }
}

export function registerVoice(entry: VoiceEntry): void {
  if (find(entry.messageId)) return
  entries.push({ ...entry })
  entries.sort(byTime)
}

export function unregisterVoice(messageId: number): void {
  const index = entries.findIndex((e) => e.messageId === messageId)
  if (index < 0) return
  const [entry] = entries.splice(index, 1)
  if (playing.value === messageId) {
    playing.value = null
    safePause(entry.controller)
  }
}

export function playVoice(messageId: number): void {
  const entry = find(messageId)
  if (!entry) return
  if (claimant) {
    const owner = claimant
    claimant = null
    safePause(owner)
  }
  if (playing.value !== null && playing.value !== messageId) {
    const current = find(playing.value)
    if (current) safePause(current.controller)
  }
  start(entry)
}

export function pauseVoice(messageId: number): void {
  const entry = find(messageId)
  if (entry) safePause(entry.controller)
  if (playing.value === messageId) playing.value = null
}

// Only the voice the queue is playing hands on; a stray end from another player starts nothing.
export function voiceEnded(messageId: number): void {
  if (playing.value !== messageId) return
  const index = entries.findIndex((e) => e.messageId === messageId)
  const next = index >= 0 ? entries[index + 1] : undefined
  if (next) start(next)
  else playing.value = null
}

export function claimVoicePlayback(owner: { pause(): void }): () => void {
  if (playing.value !== null) pauseVoice(playing.value)
  if (claimant && claimant !== owner) safePause(claimant)
  claimant = owner
  return () => {
    if (claimant === owner) claimant = null
  }
}
