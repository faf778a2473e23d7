// The realtime sockets' worker (loaded by workerSockets.ts as an inline worker).
import { serveSockets, type RelayScope } from './socketRelay'

serveSockets(self as unknown as RelayScope, (url) => new WebSocket(url))
