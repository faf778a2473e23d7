import { beforeEach, describe, expect, it } from 'vitest'
import { useScreenShareErrorReport } from '@/core/calls'
import { chatRequest, ChatApiError } from '@/core/services/chatClient'
import {
  disableDiagnosticsChannel,
  enableDiagnosticsChannel,
  fetchDiagnosticsStatus,
} from '@/core/services/diagnostics'
import { control, signIn } from './service'

beforeEach(async () => {
  localStorage.clear()
  await control('reset')
})

describe('screen-share diagnostics', () => {
  it('an administrator routes the reports into a conversation, where a sent report arrives', async () => {
    await signIn('alice')
    expect(await fetchDiagnosticsStatus()).toEqual({ is_admin: true, enabled: false, conversation_id: null })
    await enableDiagnosticsChannel(2)
    expect(await fetchDiagnosticsStatus()).toEqual({ is_admin: true, enabled: true, conversation_id: 2 })

    const { report, reportScreenShareError, setComment, send, dismiss } = useScreenShareErrorReport()
    await reportScreenShareError(
      {
        owner: 'call',
        roomName: 'room-1',
        sourceId: 'monitor:1',
        sourceName: 'Экран 1',
        mode: 'screen',
        fps: 30,
      },
      new Error('timed out waiting for the first capture frame'),
    )
    setComment('второй монитор')
    expect(await send()).toBe(true)
    expect(report.value?.sent).toBe(true)
    dismiss()
    const thread = await chatRequest<{ data: Array<{ body?: string }> }>('/v1/chat/conversations/2/messages')
    const posted = thread.data[0]?.body ?? ''
    expect(posted).toContain('Диагностика демонстрации экрана')
    expect(posted).toContain('"comment": "второй монитор"')
    expect(posted).toContain('"source_id": "monitor:1"')

    await disableDiagnosticsChannel()
    expect(await fetchDiagnosticsStatus()).toMatchObject({ enabled: false, conversation_id: null })
  })

  it('others may read the switch but not turn it', async () => {
    await signIn('bob')
    expect(await fetchDiagnosticsStatus()).toMatchObject({ is_admin: false })
    const refused = await enableDiagnosticsChannel(2).catch((e: unknown) => e)
    expect(refused).toBeInstanceOf(ChatApiError)
    expect((refused as ChatApiError).status).toBe(403)
  })
})
