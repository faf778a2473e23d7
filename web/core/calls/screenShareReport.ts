// The one screen-share error report of the application. (Skeleton.)
import { shallowRef } from 'vue'

export interface ScreenShareDiagnostics {
  osProduct: string
  osBuild: string
  osDisplayVersion: string
  rdpSession: boolean
  audioLoopbackOk: boolean
  audioLoopbackError: string | null
  logTail: string[]
}

export interface ScreenShareErrorContext {
  owner: string
  roomName: string
  sourceId: string
  sourceName: string
  mode: string
  fps?: number
}

export interface ScreenShareErrorReport {
  error: string
  context: ScreenShareErrorContext
  system?: ScreenShareDiagnostics
  comment: string
  sent: boolean
  sending: boolean
  failed: boolean
}

const report = shallowRef<ScreenShareErrorReport | null>(null)

export async function reportScreenShareError(
  _context: ScreenShareErrorContext,
  _error: unknown,
): Promise<void> {}
export function formatScreenShareReport(_report: ScreenShareErrorReport): string {
  return ''
}
export function useScreenShareErrorReport() {
  return {
    report,
    reportScreenShareError,
    setComment: (_text: string) => {},
    send: async () => false,
    dismiss: () => {},
  }
}
