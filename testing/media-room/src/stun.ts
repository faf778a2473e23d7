import dgram from 'node:dgram'
import type { AddressInfo } from 'node:net'

const MAGIC_COOKIE = 0x2112a442
const BINDING_REQUEST = 0x0001
const BINDING_SUCCESS = 0x0101
const XOR_MAPPED_ADDRESS = 0x0020
const HEADER = 20

/** A STUN server on loopback: it answers binding requests with the address they came from. */
export interface StunServer {
  /** "stun:127.0.0.1:PORT", as the join answer hands it out. */
  url: string
  port: number
  /** Binding requests answered so far. */
  readonly requests: number
  close(): Promise<void>
}

/** The answer to a binding request (RFC 5389), or null for anything that is not one. */
export function bindingResponse(request: Buffer, from: { address: string; port: number }): Buffer | null {
  if (request.length < HEADER) return null
  if (request.readUInt16BE(0) !== BINDING_REQUEST || request.readUInt32BE(4) !== MAGIC_COOKIE) return null
  if (request.readUInt16BE(2) !== request.length - HEADER) return null
  const octets = from.address.split('.').map(Number)
  if (octets.length !== 4 || octets.some((o) => !Number.isInteger(o) || o < 0 || o > 255)) return null
  const out = Buffer.alloc(HEADER + 12)
  out.writeUInt16BE(BINDING_SUCCESS, 0)
  out.writeUInt16BE(12, 2)
  out.writeUInt32BE(MAGIC_COOKIE, 4)
  request.copy(out, 8, 8, HEADER)
  out.writeUInt16BE(XOR_MAPPED_ADDRESS, 20)
  out.writeUInt16BE(8, 22)
  out.writeUInt8(0, 24)
  out.writeUInt8(0x01, 25) // IPv4
  out.writeUInt16BE(from.port ^ (MAGIC_COOKIE >>> 16), 26)
  const address = octets.reduce((a, o) => a * 256 + o, 0)
  out.writeUInt32BE((address ^ MAGIC_COOKIE) >>> 0, 28)
  return out
}

export async function startStunServer(): Promise<StunServer> {
  const socket = dgram.createSocket('udp4')
  let requests = 0
  socket.on('message', (msg, rinfo) => {
    const answer = bindingResponse(msg, rinfo)
    if (!answer) return
    requests++
    socket.send(answer, rinfo.port, rinfo.address)
  })
  // A datagram that cannot be sent back is the asker's problem, not the server's.
  socket.on('error', () => {})
  await new Promise<void>((resolve, reject) => {
    socket.once('error', reject)
    socket.bind(0, '127.0.0.1', () => resolve())
  })
  const port = (socket.address() as AddressInfo).port
  return {
    url: `stun:127.0.0.1:${port}`,
    port,
    get requests() {
      return requests
    },
    close: () => new Promise<void>((resolve) => socket.close(() => resolve())),
  }
}
