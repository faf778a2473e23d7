// The one call room and its generation, shared by the room and the microphone code. The
// generation grows with every teardown, so an awaited step can tell that its room is gone.
import type { CallRoom } from './roomPort'

export const roomSession: { room: CallRoom | null; generation: number } = { room: null, generation: 0 }

/** The room of `generation` while it is still the current one. */
export function currentRoom(generation: number): CallRoom | null {
  return roomSession.generation === generation ? roomSession.room : null
}
