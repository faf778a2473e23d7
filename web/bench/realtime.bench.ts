// Throughput of turning socket frames into client events and handing them to listeners:
// 10,000 "chat.message.created" frames per iteration.
import { bench, describe } from 'vitest'
import { parseServerFrame } from '../core/realtime/mapServerEvent'
import { dispatchRealtimeEvent, onRealtimeEvent } from '../core/realtime/connectionManager'

const FRAMES = 10_000

function frame(i: number): string {
  return JSON.stringify({
    event: 'chat.message.created',
    data: {
      id: 100_000 + i,
      conversation_id: 1 + (i % 20),
      sender_id: 'user-bob',
      sender_name: 'Боб',
      type: 'text',
      body: `Сообщение номер ${i}: `.padEnd(400, 'текст '),
      client_message_id: `c-${i}`,
      status: 'sent',
      created_at: new Date(1_700_000_000_000 + i * 1000).toISOString(),
      is_edited: false,
      attachments: [],
      reactions: [{ emoji: 'like', count: 2, user_ids: ['user-alice', 'user-carol'] }],
      reply_to: i % 5 === 0 ? { id: 100_000 + i - 1, sender_id: 'user-alice', body: 'ответ' } : null,
    },
  })
}

const frames = Array.from({ length: FRAMES }, (_, i) => frame(i))
let delivered = 0
// three listeners, as the dispatcher, the call store and the community store subscribe
for (let i = 0; i < 3; i++) onRealtimeEvent(() => void delivered++)

describe('realtime ingestion', () => {
  bench(
    'parse + map + dispatch 10,000 chat.message.created frames',
    () => {
      for (const f of frames) {
        const e = parseServerFrame(f)
        if (e) dispatchRealtimeEvent(e)
      }
    },
    { iterations: 20, warmupIterations: 3 },
  )
})

export { delivered }
