// The share dialog and the share error report as the desktop program shows them, over a stand-in
// of its shell (e2e/device-errors.spec.ts): `window.shareKit` opens the dialog or files a report.
import { createApp, h, ref } from 'vue'
import ScreenShareErrorReportDialog from '@/calls/screenShare/ScreenShareErrorReportDialog.vue'
import NativeScreenShareModal from '@/calls/screenShare/NativeScreenShareModal.vue'
import { installUnlayeredStyles } from '@/core/app/unlayeredStyles'
import { useScreenShareErrorReport } from '@/core/calls'
import { installFakeBridge } from '@/core/shell/fake-bridge'
import '@/ui/styles.css'

/** A still of a screen, as the shell sends it: base64 JPEG. */
function still(): string {
  const canvas = document.createElement('canvas')
  canvas.width = 480
  canvas.height = 270
  const g = canvas.getContext('2d')!
  g.fillStyle = '#1e293b'
  g.fillRect(0, 0, 480, 270)
  g.fillStyle = '#7c3aed'
  g.fillRect(24, 24, 200, 120)
  g.fillStyle = '#e2e8f0'
  g.fillRect(240, 24, 216, 222)
  return canvas.toDataURL('image/jpeg').slice('data:image/jpeg;base64,'.length)
}

const shell = installFakeBridge()
shell.handle('list_capturable_windows', () => [
  { sourceType: 'monitor', id: 'monitor:1', title: 'DELL U2720Q', processName: '' },
  {
    sourceType: 'window',
    id: 'window:0x2a',
    title: 'Отчёт.odt — LibreOffice Writer',
    processName: 'soffice',
  },
])
shell.handle('stop_native_preview', () => null)
shell.handle('start_native_preview', ({ sourceId }) => {
  setTimeout(() => shell.deliver('native-screen-preview', { data: still(), sourceId }), 50)
})
shell.handle('collect_screen_share_diagnostics', () => ({
  osProduct: 'Debian GNU/Linux 12',
  audioLoopbackOk: false,
  audioLoopbackError: 'device not found',
  logTail: [],
  sourceCount: 1,
  monitorCount: 1,
}))

const shareOpen = ref(false)
const { reportScreenShareError } = useScreenShareErrorReport()
const context = {
  owner: 'call',
  roomName: 'call-1',
  sourceId: 'monitor:1',
  sourceName: 'DELL U2720Q',
  mode: 'screen',
  fps: 30,
}
Object.assign(window, {
  shareKit: {
    open: () => (shareOpen.value = true),
    report: (message: string) => reportScreenShareError(context, new Error(message)),
  },
})

installUnlayeredStyles()
createApp({
  render: () => [
    h(NativeScreenShareModal, {
      show: shareOpen.value,
      'onUpdate:show': (v: boolean) => (shareOpen.value = v),
    }),
    h(ScreenShareErrorReportDialog),
  ],
}).mount('#app')
