// The incoming-call window of the desktop shell: at most one, really closed (destroyed) when the
// call no longer rings, so repeated calls leave no hidden web views behind. Outside the shell
// nothing opens and the in-app card answers instead.
import { isDesktopShell, listen, type UnlistenFn } from '../shell/bridge'
import { AppWindow, createWebviewWindow, getCurrentWindow, onWindowDestroyed } from '../shell/window'
import { currentCall, incomingWindowFailed } from './callState'

export const INCOMING_WINDOW_PREFIX = 'incoming-call-'
export const INCOMING_ACCEPT_EVENT = 'incoming-call-accept'
export const INCOMING_REJECT_EVENT = 'incoming-call-reject'
/** A closed window gets this long to go before the next one opens. */
export const REOPEN_DELAY_MS = 200

let remembered: AppWindow | null = null
// Every open and close takes a number; an open that finds a newer one after an await gives up.
let windowSeq = 0
let stopFollowing: (() => void) | null = null

const quietly = (p: Promise<unknown>) => p.catch(() => undefined)
const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

/** Destroys the window; a shell that refuses destroy gets a plain close request. */
async function dispose(w: AppWindow): Promise<void> {
  try {
    await w.destroy()
  } catch {
    await quietly(w.close())
  }
}

/** While a window is remembered: a window the shell destroyed (closed by its page) is forgotten. */
function followDestroyedWindows(): void {
  if (stopFollowing) return
  let stop: UnlistenFn | null = null
  let stopped = false
  stopFollowing = () => {
    stopped = true
    stop?.()
    stopFollowing = null
  }
  onWindowDestroyed((label) => {
    if (remembered?.label === label) remembered = null
  }).then(
    (unlisten) => {
      if (stopped) unlisten()
      else stop = unlisten
    },
    () => undefined,
  )
}

export function incomingCallUrl(name: string, callerId: string, group: boolean, inviter: string): string {
  const q = new URLSearchParams()
  q.set('name', name)
  q.set('id', callerId)
  if (group) q.set('group', 'true')
  if (inviter) q.set('inviter', inviter)
  return `${window.location.origin}/incoming-call?${q.toString()}`
}

export async function openIncomingCallWindow(
  name: string,
  callerId: string,
  group = false,
  inviter = '',
): Promise<void> {
  if (!isDesktopShell()) return
  followDestroyedWindows()
  const mine = ++windowSeq
  if (remembered) {
    const old = remembered
    remembered = null
    await dispose(old)
    await delay(REOPEN_DELAY_MS)
    if (mine !== windowSeq) return
  }
  const label = INCOMING_WINDOW_PREFIX + String(Date.now())
  const pending = new AppWindow(label)
  remembered = pending
  incomingWindowFailed.value = false
  let created: AppWindow
  try {
    created = await createWebviewWindow(label, {
      url: incomingCallUrl(name, callerId, group, inviter),
      title: 'Входящий звонок',
      width: 360,
      height: 340,
      visible: true,
      alwaysOnTop: true,
      decorations: false,
      center: true,
      resizable: false,
      skipTaskbar: true,
    })
  } catch (e) {
    console.error('[call] failed to create incoming call window:', e)
    if (remembered === pending) remembered = null
    if (mine === windowSeq) incomingWindowFailed.value = true
    return
  }
  // The call ended (or another invite came) while the window was being made: it is not wanted.
  if (remembered !== pending) {
    await dispose(created)
    return
  }
  await quietly(created.show())
  await quietly(created.setFocus())
  await quietly(created.setAlwaysOnTop(true))
}

export async function closeIncomingCallWindow(): Promise<void> {
  windowSeq++
  stopFollowing?.()
  const w = remembered
  remembered = null
  if (w) await dispose(w)
}

/** The label of the window now remembered (tests and diagnostics). */
export function incomingWindowLabel(): string | null {
  return remembered?.label ?? null
}

// ---- the window's answers ----

const unlisteners: UnlistenFn[] = []
let listening = false
let listenSeq = 0

export interface IncomingWindowActions {
  accept(): void
  reject(): void
}

function fromCurrentCaller(payload: unknown): boolean {
  const callerId = (payload as { callerId?: unknown } | null)?.callerId
  const call = currentCall.value
  return !!call && callerId === call.callerId
}

/** Listens once for the window's accept and reject; answers naming another caller are ignored. */
export function listenToIncomingWindow(actions: IncomingWindowActions): void {
  if (!isDesktopShell() || listening) return
  listening = true
  const mine = ++listenSeq
  const add = (p: Promise<UnlistenFn>) =>
    p.then(
      (stop) => {
        // Stopped before the shell took the listener.
        if (mine === listenSeq) unlisteners.push(stop)
        else stop()
      },
      () => undefined,
    )
  void add(
    listen(INCOMING_ACCEPT_EVENT, (e) => {
      if (!fromCurrentCaller(e.payload)) return
      void closeIncomingCallWindow()
      actions.accept()
      const main = getCurrentWindow()
      void quietly(main.show().then(() => main.setFocus()))
    }),
  )
  void add(
    listen(INCOMING_REJECT_EVENT, (e) => {
      if (!fromCurrentCaller(e.payload)) return
      void closeIncomingCallWindow()
      actions.reject()
    }),
  )
}

export function stopListeningToIncomingWindow(): void {
  listenSeq++
  listening = false
  for (const stop of unlisteners.splice(0)) stop()
}
