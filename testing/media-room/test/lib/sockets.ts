import { readdirSync, readFileSync, readlinkSync } from 'node:fs'

/** The UDP sockets this process holds open (Linux: its descriptors matched against /proc/net/udp). */
export function openUdpSockets(): number {
  const udp = new Set<string>()
  for (const table of ['/proc/net/udp', '/proc/net/udp6']) {
    let text = ''
    try {
      text = readFileSync(table, 'utf8')
    } catch {
      continue
    }
    for (const line of text.split('\n').slice(1)) {
      const inode = line.trim().split(/\s+/)[9]
      if (inode) udp.add(inode)
    }
  }
  let n = 0
  for (const fd of readdirSync('/proc/self/fd')) {
    let target = ''
    try {
      target = readlinkSync(`/proc/self/fd/${fd}`)
    } catch {
      continue
    }
    const m = /^socket:\[(\d+)\]$/.exec(target)
    if (m && udp.has(m[1]!)) n++
  }
  return n
}
