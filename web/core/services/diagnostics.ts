// Screen-share diagnostics of the chat service: the report upload, and the switch that sends the
// reports into one conversation (a community text channel's settings offer it to administrators).
import { chatRequest, recordOf } from './chatClient'

/** The upload's body, keys in this order; absent values are left out, null is sent as null. */
export interface DiagnosticsReport {
  error: string
  owner: string
  room_name: string
  source_id: string
  source_name: string
  mode: string
  fps?: number
  comment: string
  client_ts: string
  os_product?: string
  os_build?: string
  os_display_version?: string
  rdp_session?: boolean
  audio_loopback_ok?: boolean
  audio_loopback_error?: string | null
  log_tail?: string[]
  app_version?: string
}

export interface DiagnosticsStatus {
  is_admin: boolean
  enabled: boolean
  conversation_id: number | string | null
}

export async function sendDiagnosticsReport(report: DiagnosticsReport): Promise<void> {
  await chatRequest('/v1/chat/diagnostics', { method: 'POST', body: JSON.stringify(report) })
}

export async function fetchDiagnosticsStatus(): Promise<DiagnosticsStatus> {
  const a = recordOf<Partial<DiagnosticsStatus> | null>(await chatRequest('/v1/chat/diagnostics/status'))
  return {
    is_admin: a?.is_admin === true,
    enabled: a?.enabled === true,
    conversation_id: a?.conversation_id ?? null,
  }
}

export async function enableDiagnosticsChannel(conversationId: number | string): Promise<void> {
  await chatRequest('/v1/chat/diagnostics/config', {
    method: 'POST',
    body: JSON.stringify({ conversation_id: conversationId }),
  })
}

export async function disableDiagnosticsChannel(): Promise<void> {
  await chatRequest('/v1/chat/diagnostics/config', { method: 'DELETE' })
}
