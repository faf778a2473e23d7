import { randomBytes } from 'node:crypto'
import net from 'node:net'

/** A WebSocket opened by hand, to send frames that no client library would. */
export class RawSocket {
  private buffer = Buffer.alloc(0)
  /** The close code of the server's close frame; null when the connection ended without one. */
  readonly closed: Promise<number | null>

  private constructor(readonly socket: net.Socket) {
    this.closed = new Promise((resolve) => {
      socket.on('data', (d) => {
        this.buffer = Buffer.concat([this.buffer, d])
        const code = this.closeCode()
        if (code !== undefined) resolve(code)
      })
      socket.on('close', () => resolve(null))
      socket.on('error', () => resolve(null))
    })
  }

  static open(port: number, path: string): Promise<RawSocket> {
    return new Promise((resolve, reject) => {
      const socket = net.connect(port, '127.0.0.1')
      let head = Buffer.alloc(0)
      const onData = (d: Buffer) => {
        head = Buffer.concat([head, d])
        const end = head.indexOf('\r\n\r\n')
        if (end < 0) return
        socket.off('data', onData)
        const status = head.subarray(0, head.indexOf('\r\n')).toString()
        if (!/ 101 /.test(status)) return reject(new Error(status))
        const raw = new RawSocket(socket)
        const rest = head.subarray(end + 4)
        if (rest.length > 0) socket.emit('data', rest)
        resolve(raw)
      }
      socket.on('data', onData)
      socket.once('error', reject)
      socket.write(
        `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      )
    })
  }

  /** Sends a frame as given: first byte (FIN, reserved bits, opcode), payload, masked or not, a length claimed. */
  frame(first: number, payload: Buffer, o: { mask?: boolean; claimedLength?: number } = {}): void {
    const mask = o.mask ?? true
    const length = o.claimedLength ?? payload.length
    const header: number[] = [first]
    const m = mask ? 0x80 : 0
    if (length < 126) header.push(m | length)
    else if (length < 65536) header.push(m | 126, length >> 8, length & 0xff)
    else {
      header.push(m | 127)
      const big = Buffer.alloc(8)
      big.writeBigUInt64BE(BigInt(length))
      header.push(...big)
    }
    const key = mask ? randomBytes(4) : Buffer.alloc(0)
    const body = Buffer.from(payload.map((b, i) => (mask ? b ^ key[i % 4]! : b)))
    this.socket.write(Buffer.concat([Buffer.from(header), key, body]))
  }

  /** The code of the first close frame among the server's frames so far. */
  private closeCode(): number | null | undefined {
    let i = 0
    const b = this.buffer
    while (i + 2 <= b.length) {
      const opcode = b[i]! & 0x0f
      let len = b[i + 1]! & 0x7f
      let at = i + 2
      if (len === 126) {
        if (at + 2 > b.length) return undefined
        len = b.readUInt16BE(at)
        at += 2
      } else if (len === 127) {
        if (at + 8 > b.length) return undefined
        len = Number(b.readBigUInt64BE(at))
        at += 8
      }
      if (at + len > b.length) return undefined
      if (opcode === 0x8) return len >= 2 ? b.readUInt16BE(at) : null
      i = at + len
    }
    return undefined
  }

  destroy(): void {
    this.socket.destroy()
  }
}
