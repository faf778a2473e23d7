// The one screen-share error report of the application: built when a native share fails to start,
// shown by the report dialog, copied as text or sent to the chat service with the user's consent.
import { shallowRef } from 'vue'
import { getVersion } from '../shell/app'
import { invoke, isDesktopShell } from '../shell/bridge'
import { sendDiagnosticsReport, type DiagnosticsReport } from '../services/diagnostics'

export interface ScreenShareDiagnostics {
  osProduct: string
  osBuild: string
  osDisplayVersion: string
  rdpSession: boolean
  audioLoopbackOk: boolean
  audioLoopbackError: string | null
  logTail: string[]
  /** Why this build cannot share at all (it has no media room client); null when it can. */
  roomClientError: string | null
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

/** How long the report waits for the shell's diagnostics before it is built without them. */
export const DIAGNOSTICS_WAIT_MS = 3000

// Replaced as a whole on every change, so the dialog sees each one.
const report = shallowRef<ScreenShareErrorReport | null>(null)

// Bumped whenever the report is replaced or dropped: a send's answer applies only to its own report.
let serial = 0

function update(ofSerial: number, change: Partial<ScreenShareErrorReport>): void {
  if (ofSerial === serial && report.value) report.value = { ...report.value, ...change }
}

const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback)

function diagnosticsFrom(answer: unknown): ScreenShareDiagnostics | undefined {
  if (typeof answer !== 'object' || answer === null) return undefined
  const a = answer as Record<string, unknown>
  return {
    osProduct: text(a.osProduct),
    osBuild: text(a.osBuild),
    osDisplayVersion: text(a.osDisplayVersion),
    rdpSession: a.rdpSession === true,
    audioLoopbackOk: a.audioLoopbackOk === true,
    audioLoopbackError: typeof a.audioLoopbackError === 'string' ? a.audioLoopbackError : null,
    logTail: Array.isArray(a.logTail) ? a.logTail.filter((l): l is string => typeof l === 'string') : [],
    roomClientError: typeof a.roomClientError === 'string' ? a.roomClientError : null,
  }
}

/** The shell's diagnostics (undefined outside the shell, on a failure or after the wait). */
export async function collectSystemDiagnostics(): Promise<ScreenShareDiagnostics | undefined> {
  if (!isDesktopShell()) return undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('timed out')), DIAGNOSTICS_WAIT_MS)
  })
  try {
    return diagnosticsFrom(await Promise.race([invoke('collect_screen_share_diagnostics'), timeout]))
  } catch (e) {
    console.warn('[error-report] system diagnostics failed:', e)
    return undefined
  } finally {
    clearTimeout(timer)
  }
}

export async function reportScreenShareError(
  context: ScreenShareErrorContext,
  error: unknown,
): Promise<void> {
  const message = error instanceof Error ? error.message : String(error)
  const system = await collectSystemDiagnostics()
  serial++
  report.value = { error: message, context, system, comment: '', sent: false, sending: false, failed: false }
}

function setComment(comment: string): void {
  update(serial, { comment })
}

function dismiss(): void {
  serial++
  report.value = null
}

function uploadBody(r: ScreenShareErrorReport): DiagnosticsReport {
  const { context: c, system: s } = r
  const body: DiagnosticsReport = {
    error: r.error,
    owner: c.owner,
    room_name: c.roomName,
    source_id: c.sourceId,
    source_name: c.sourceName,
    mode: c.mode,
    fps: c.fps,
    comment: r.comment,
    client_ts: new Date().toISOString(),
  }
  if (s) {
    Object.assign(body, {
      os_product: s.osProduct,
      os_build: s.osBuild,
      os_display_version: s.osDisplayVersion,
      rdp_session: s.rdpSession,
      audio_loopback_ok: s.audioLoopbackOk,
      audio_loopback_error: s.audioLoopbackError,
      log_tail: s.logTail,
    })
  }
  return body
}

/** Uploads the report; answers true when delivered, false at once without one or while one runs. */
async function send(): Promise<boolean> {
  const current = report.value
  if (!current || current.sending) return false
  const of = serial
  update(of, { sending: true, failed: false })
  const body = uploadBody(current)
  if (isDesktopShell()) {
    try {
      body.app_version = await getVersion()
    } catch {
      // sent without it
    }
  }
  try {
    await sendDiagnosticsReport(body)
    update(of, { sent: true, sending: false })
    return true
  } catch (e) {
    console.error('[error-report] send failed:', e)
    update(of, { failed: true, sending: false })
    return false
  }
}

export function formatScreenShareReport(r: ScreenShareErrorReport): string {
  const c = r.context
  const lines = [
    'Отчёт об ошибке Kavronet',
    `Ошибка: ${r.error}`,
    `Контекст: ${[c.owner, c.sourceId, c.mode, c.fps ?? ''].join(' | ')} fps`,
  ]
  if (r.comment) lines.push(`Комментарий: ${r.comment}`)
  const s = r.system
  if (s) {
    lines.push(`ОС: ${s.osProduct} ${s.osDisplayVersion} (build ${s.osBuild})`)
    lines.push(`RDP-сессия: ${s.rdpSession ? 'да' : 'нет'}`)
    lines.push(
      `Звук (loopback): ${s.audioLoopbackOk ? 'ok' : `ошибка: ${s.audioLoopbackError ?? 'неизвестно'}`}`,
    )
    if (s.logTail.length) lines.push('Лог:', ...s.logTail)
  }
  return lines.join('\n')
}

export function useScreenShareErrorReport() {
  return { report, reportScreenShareError, setComment, send, dismiss }
}
