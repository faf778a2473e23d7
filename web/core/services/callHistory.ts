// The call history with one peer, newest first, paged by offset.
import { chatRequest } from './chatClient'

export interface CallHistoryEntry {
  call_id: number | string
  call_type: 'audio' | 'video' | string
  /** "missed", "rejected", "timeout"; any other value is an answered call. */
  status: string
  caller_id: string
  created_at: string
  duration_seconds: number | null
}

export interface CallHistoryPage {
  data: CallHistoryEntry[]
  total: number
}

const isEntry = (v: unknown): v is CallHistoryEntry =>
  typeof v === 'object' && v !== null && !Array.isArray(v)

export async function fetchCallHistory(peerUserId: string, limit = 50, offset = 0): Promise<CallHistoryPage> {
  const query = `peer_user_id=${encodeURIComponent(peerUserId)}&limit=${String(limit)}&offset=${String(offset)}`
  const answer = await chatRequest<{ data?: unknown; total?: unknown } | null>(
    `/v1/chat/call-history?${query}`,
  )
  const data = Array.isArray(answer?.data) ? answer.data.filter(isEntry) : []
  const total = typeof answer?.total === 'number' && Number.isFinite(answer.total) ? answer.total : 0
  return { data, total }
}
