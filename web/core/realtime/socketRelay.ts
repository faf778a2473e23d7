// The realtime sockets' side of their worker: it holds the raw sockets the page opens and hands
// their frames over in batches. The engine's work for each frame is done on the worker's thread,
// beside the page's, and the page takes each batch in one task instead of one task a frame.
// Everything else of a connection (tickets, heartbeat, reconnection) stays in the page.

/** Page → worker. A socket is named by the number the page gave it. */
export type ToRelay =
  | { op: 'open'; id: number; url: string }
  | { op: 'send'; id: number; text: string }
  | { op: 'close'; id: number }
  /** The page has handled the last batch: the frames that came meanwhile may follow. */
  | { op: 'taken'; id: number }

/** Worker → page, in the order things happened. */
export type FromRelay =
  | { kind: 'ready' }
  | { kind: 'open'; id: number }
  /** Frames in arrival order: text frames as their texts, other frames as null. */
  | { kind: 'frames'; id: number; frames: Array<string | null> }
  | { kind: 'error'; id: number }
  | { kind: 'close'; id: number; code: number; reason: string; wasClean: boolean }

/** The page's task for one batch stays short however far behind it is. */
export const MAX_BATCH = 500

export interface RelayScope {
  postMessage(message: FromRelay): void
  onmessage: ((e: MessageEvent<ToRelay>) => void) | null
}

interface Held {
  socket: WebSocket
  frames: Array<string | null>
  /** A batch the page has not taken yet: frames wait here meanwhile, and go together after it. */
  handedOver: boolean
  /** The page closed it: like a closing WebSocket, it hands over no more frames. */
  closing: boolean
}

export function serveSockets(scope: RelayScope, createSocket: (url: string) => WebSocket): void {
  const held = new Map<number, Held>()

  const handOver = (id: number, h: Held) => {
    if (h.handedOver || h.frames.length === 0) return
    const all = h.frames.length <= MAX_BATCH
    const frames = all ? h.frames : h.frames.splice(0, MAX_BATCH)
    if (all) h.frames = []
    h.handedOver = true
    scope.postMessage({ kind: 'frames', id, frames })
  }

  // Before an error or a close, every frame that came ahead of it, batch after batch.
  const handOverAll = (id: number, h: Held) => {
    if (h.closing) return
    while (h.frames.length > 0) {
      const frames = h.frames.splice(0, MAX_BATCH)
      scope.postMessage({ kind: 'frames', id, frames })
    }
  }

  const open = (id: number, url: string) => {
    let socket: WebSocket
    try {
      socket = createSocket(url)
    } catch {
      // An address the engine refuses fails as a connection that never opened.
      scope.postMessage({ kind: 'error', id })
      scope.postMessage({ kind: 'close', id, code: 1006, reason: '', wasClean: false })
      return
    }
    const h: Held = { socket, frames: [], handedOver: false, closing: false }
    held.set(id, h)
    socket.onopen = () => scope.postMessage({ kind: 'open', id })
    socket.onmessage = (e: MessageEvent) => {
      if (h.closing) return
      h.frames.push(typeof e.data === 'string' ? e.data : null)
      // With the page idle the frame goes at once; behind a batch it waits to join the next.
      handOver(id, h)
    }
    socket.onerror = () => {
      handOverAll(id, h)
      scope.postMessage({ kind: 'error', id })
    }
    socket.onclose = (e: CloseEvent) => {
      handOverAll(id, h)
      held.delete(id)
      scope.postMessage({ kind: 'close', id, code: e.code, reason: e.reason, wasClean: e.wasClean })
    }
  }

  scope.onmessage = (e) => {
    const m = e.data
    const h = held.get(m.id)
    switch (m.op) {
      case 'open':
        return open(m.id, m.url)
      case 'send':
        if (h?.socket.readyState === WebSocket.OPEN) h.socket.send(m.text)
        return
      case 'close':
        if (!h) return
        h.closing = true
        h.frames = []
        h.socket.close()
        return
      case 'taken':
        if (!h) return
        h.handedOver = false
        handOver(m.id, h)
        return
    }
  }
  scope.postMessage({ kind: 'ready' })
}
