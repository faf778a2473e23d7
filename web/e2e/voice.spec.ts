import { expect, test, type APIRequestContext } from '@playwright/test'
import { CHROMIUM, mediaArgs, speechWav } from './chromium.mjs'
import { control, SERVICE, signInBeforeLoad, type Session } from './service'
import { shotThemes } from './shots'

// Chromium's fake capture device stands in for the microphone and grants it without asking; it
// plays spoken Russian, made here by espeak-ng, over and over.
const speech = speechWav('Привет! Это голосовое сообщение из теста.', { speed: 150 })

test.use({
  permissions: ['microphone'],
  launchOptions: {
    executablePath: CHROMIUM,
    args: mediaArgs(speech),
  },
})

let alice: Session

test.beforeEach(async ({ page, request }) => {
  await control(request, 'reset')
  alice = await signInBeforeLoad(page, request, 'alice')
})

/** A 440 Hz tone as 16-bit mono WAV. */
function toneWav(seconds = 1, rate = 8000): Buffer {
  const samples = Math.round(seconds * rate)
  const out = Buffer.alloc(44 + samples * 2)
  out.write('RIFF', 0)
  out.writeUInt32LE(36 + samples * 2, 4)
  out.write('WAVEfmt ', 8)
  out.writeUInt32LE(16, 16)
  out.writeUInt16LE(1, 20)
  out.writeUInt16LE(1, 22)
  out.writeUInt32LE(rate, 24)
  out.writeUInt32LE(rate * 2, 28)
  out.writeUInt16LE(2, 32)
  out.writeUInt16LE(16, 34)
  out.write('data', 36)
  out.writeUInt32LE(samples * 2, 40)
  for (let i = 0; i < samples; i++) {
    out.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000), 44 + i * 2)
  }
  return out
}

async function messagesOfAlice(request: APIRequestContext) {
  const res = await request.get(`${SERVICE}/api/v1/chat/conversations/1/messages?limit=5`, {
    headers: { authorization: `Bearer ${alice.access_token}` },
  })
  expect(res.ok()).toBe(true)
  return ((await res.json()) as { data: { id: number; type: string; is_listened: boolean }[] }).data
}

test('a recorded voice message is sent, drawn with its waveform, and heard by the other user', async ({
  page,
  request,
  browser,
}) => {
  // A recording, a second browser context and a playback to its end: near 30 s on a loaded machine.
  test.setTimeout(60_000)
  await page.goto('/chat/1')
  await expect(page.getByTestId('composer-input')).toBeEnabled()
  await page.getByTestId('composer-voice').click()
  await expect(page.getByTestId('voice-recorder')).toHaveAttribute('data-state', 'recording')
  await expect(page.getByTestId('composer-input')).toBeHidden()
  await expect(page.getByTestId('voice-recorder-clock')).toHaveText('0:02', { timeout: 5000 })
  await page.getByTestId('voice-recorder-send').click()

  await expect(page.getByTestId('voice-recorder')).toBeHidden()
  const bubble = page.getByTestId('voice-bubble').last()
  await expect(bubble.getByTestId('status')).toHaveAttribute('data-status', 'sent')
  await expect(bubble.getByTestId('voice-bar')).toHaveCount(40)
  // the fake device's beeps are heard: some bars stand above the 10 % floor
  const heights = await bubble
    .getByTestId('voice-bar')
    .evaluateAll((bars) => bars.map((b) => parseFloat((b as HTMLElement).style.height)))
  expect(Math.max(...heights)).toBeGreaterThan(10)
  await expect(bubble.getByTestId('voice-play')).toBeEnabled()
  await expect(bubble.getByTestId('voice-clock')).toHaveText(/^0:0[23]$/)

  const [last] = await messagesOfAlice(request)
  expect(last.type).toBe('voice')
  // bob plays the recording in his own window: the sender sees the mark arrive
  await expect(bubble.getByTestId('voice-listened')).toHaveCount(0)
  const bob = (await control(request, 'login', { login: 'bob' })) as Session
  const bobContext = await browser.newContext({ locale: 'ru-RU', viewport: { width: 1200, height: 750 } })
  await bobContext.addInitScript((session: Session) => {
    localStorage.setItem('auth_token', session.access_token)
    localStorage.setItem('auth_refresh_token', session.refresh_token)
    localStorage.setItem('auth_user_id', session.user_id)
  }, bob)
  const bobPage = await bobContext.newPage()
  await bobPage.goto(new URL('/chat/1', page.url()).href)
  const heard = bobPage.locator(`#msg-${last.id}`)
  await heard.getByTestId('voice-play').click()
  await expect(heard.getByTestId('voice-listened')).toHaveText('прослушано')
  await expect(bubble.getByTestId('voice-listened')).toHaveText('прослушано')
  // the recording plays to its end
  await expect(heard.getByTestId('voice-play')).toHaveAttribute('data-state', 'playing')
  await expect(heard.getByTestId('voice-play')).toHaveAttribute('data-state', 'paused', { timeout: 8000 })
  await bobContext.close()
})

test("another user's voice message plays, shows «прослушано» and the service records it", async ({
  page,
  request,
}) => {
  const bob = (await control(request, 'login', { login: 'bob' })) as Session
  const upload = await request.post(`${SERVICE}/api/v1/media/upload`, {
    headers: { authorization: `Bearer ${bob.access_token}` },
    multipart: { file: { name: 'voice.wav', mimeType: 'audio/wav', buffer: toneWav(2) } },
  })
  expect(upload.ok()).toBe(true)
  const { media_id } = (await upload.json()) as { media_id: string }
  const peaks = Buffer.from(Array.from({ length: 40 }, (_, i) => (i * 37) % 256)).toString('base64')
  const { id } = (await control(request, 'messages', {
    conversation_id: 1,
    login: 'bob',
    type: 'voice',
    attachments: [{ media_id, type: 'audio' }],
    duration_seconds: 2,
    waveform_peaks: peaks,
    mime_type: 'audio/wav',
  })) as { id: number }

  await page.goto('/chat/1')
  const bubble = page.locator(`#msg-${id}`)
  await expect(bubble.getByTestId('voice-bar')).toHaveCount(40)
  await expect(bubble.getByTestId('voice-listened')).toHaveCount(0)
  const play = bubble.getByTestId('voice-play')
  await expect(play).toBeEnabled()
  await play.click()
  await expect(bubble.getByTestId('voice-listened')).toHaveText('прослушано')
  // a two-second message plays to its end and returns to the start
  await expect(play).toHaveAttribute('data-state', 'playing')
  await expect(play).toHaveAttribute('data-state', 'paused', { timeout: 5000 })
  await expect(bubble.getByTestId('voice-clock')).toHaveText('0:02')
  await expect(bubble.getByTestId('voice-progress')).toHaveAttribute('style', /width: 0%/)

  await expect
    .poll(async () => (await messagesOfAlice(request)).find((m) => m.id === id)?.is_listened)
    .toBe(true)
})

test('a microphone slow to grant keeps the row; then the recording panel: "Запись", the time, cancel and stop', async ({
  page,
}) => {
  // The microphone answers only when the test says so, as while a permission prompt is open.
  await page.addInitScript(() => {
    const media = navigator.mediaDevices
    const real = media.getUserMedia.bind(media)
    let grant!: () => void
    const granted = new Promise<void>((resolve) => (grant = resolve))
    ;(window as unknown as { __grantMicrophone: () => void }).__grantMicrophone = grant
    media.getUserMedia = async (constraints) => {
      await granted
      return real(constraints)
    }
  })
  await page.goto('/chat/1')
  await expect(page.getByTestId('composer-input')).toBeEnabled()
  const mic = page.getByTestId('composer-voice')
  await mic.click()
  await expect(mic).toHaveAttribute('aria-busy', 'true')
  await expect(mic).toBeDisabled()
  await expect(page.getByTestId('composer-input')).toBeVisible()
  await expect(page.getByTestId('voice-recorder')).toHaveCount(0)

  await page.evaluate(() => (window as unknown as { __grantMicrophone: () => void }).__grantMicrophone())
  const panel = page.getByTestId('voice-recorder')
  await expect(panel).toHaveAttribute('data-state', 'recording')
  await expect(panel).toContainText('Запись')
  await expect(page.getByTestId('composer-input')).toBeHidden()
  await expect(page.getByTestId('voice-recorder-clock')).toHaveText('0:01', { timeout: 5000 })
  await expect(page.getByRole('button', { name: 'Отменить запись' })).toBeVisible()
  await shotThemes(page, 'voice-recording-panel')

  // cancel sends nothing; a second recording is stopped and sent
  await page.getByTestId('voice-recorder-cancel').click()
  await expect(panel).toHaveCount(0)
  const before = await page.getByTestId('voice-bubble').count()
  await mic.click()
  await expect(panel).toHaveAttribute('data-state', 'recording')
  await expect(page.getByTestId('voice-recorder-clock')).toHaveText('0:01', { timeout: 5000 })
  await page.getByRole('button', { name: 'Остановить и отправить' }).click()
  await expect(panel).toHaveCount(0)
  await expect(page.getByTestId('voice-bubble')).toHaveCount(before + 1)
  await expect(page.getByTestId('voice-bubble').last().getByTestId('status')).toHaveAttribute(
    'data-status',
    'sent',
  )
})
