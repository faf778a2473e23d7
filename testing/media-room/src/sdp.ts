/** What the room needs to know of one media section of a session description. */
export interface MediaSection {
  kind: string
  mid: string
  /** The sender's track id from `a=msid` (the client names its tracks by it). */
  trackId: string | null
  direction: 'sendrecv' | 'sendonly' | 'recvonly' | 'inactive'
  /** Port 0: the section was rejected or its transceiver stopped. */
  stopped: boolean
}

export function mediaSections(sdp: string): MediaSection[] {
  const out: MediaSection[] = []
  let cur: MediaSection | null = null
  for (const raw of sdp.split(/\r?\n/)) {
    const line = raw.trim()
    if (line.startsWith('m=')) {
      const [kind, port] = line.slice(2).split(' ')
      cur = { kind: kind ?? '', mid: '', trackId: null, direction: 'sendrecv', stopped: port === '0' }
      out.push(cur)
    } else if (!cur) {
      continue
    } else if (line.startsWith('a=mid:')) {
      cur.mid = line.slice(6)
    } else if (line.startsWith('a=msid:')) {
      const parts = line.slice(7).split(' ')
      cur.trackId = parts[1] ?? parts[0] ?? null
    } else if (line === 'a=sendrecv' || line === 'a=sendonly' || line === 'a=recvonly' || line === 'a=inactive') {
      cur.direction = line.slice(2) as MediaSection['direction']
    }
  }
  return out
}
