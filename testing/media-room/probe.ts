import http from 'node:http'
import { chromium } from '@playwright/test'
import { RTCPeerConnection, MediaStreamTrack, useOPUS, useVP8, useH264, useNACK, usePLI } from 'werift'

const page = `<!doctype html><html><body><video id=v autoplay playsinline muted></video><audio id=a autoplay></audio></body></html>`
const server = http.createServer((_q, r) => { r.setHeader('content-type', 'text/html'); r.end(page) })
await new Promise<void>((res) => server.listen(0, '127.0.0.1', res))
const url = `http://127.0.0.1:${(server.address() as any).port}/`
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'] })
const ctx0 = await browser.newContext(); await ctx0.addInitScript('window.__name = (f) => f'); const a = await ctx0.newPage(); const b = await ctx0.newPage()
await a.goto(url); await b.goto(url)
const codecs = { audio: [useOPUS({ payloadType: 111 })], video: [useH264({ payloadType: 102, rtcpFeedback: [useNACK(), usePLI()] }), useVP8({ payloadType: 96, rtcpFeedback: [useNACK(), usePLI()] })] }
const pin = new RTCPeerConnection({ codecs })
const out = { audio: new MediaStreamTrack({ kind: 'audio' }), video: new MediaStreamTrack({ kind: 'video' }) }
let n = 0
pin.onTrack.subscribe((t) => { console.log('got', t.kind, t.codec?.mimeType); t.onReceiveRtp.subscribe((rtp) => { n++; out[t.kind as 'audio'|'video'].writeRtp(rtp) }) })
const offer = await a.evaluate(async () => {
  const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 1280, height: 720 } })
  const pc = new RTCPeerConnection(); (window as any).pc = pc
  for (const t of s.getTracks()) pc.addTrack(t, s)
  await pc.setLocalDescription(await pc.createOffer())
  await new Promise<void>((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r() })
  return pc.localDescription!.toJSON()
})
await pin.setRemoteDescription(offer as any)
await pin.setLocalDescription(await pin.createAnswer())
await new Promise((r) => setTimeout(r, 300))
await a.evaluate(async (sdp) => { await (window as any).pc.setRemoteDescription(sdp) }, { type: 'answer', sdp: pin.localDescription!.sdp } as any)
const pout = new RTCPeerConnection({ codecs })
const ta = pout.addTransceiver(out.audio, { direction: 'sendonly' })
const tv = pout.addTransceiver(out.video, { direction: 'sendonly' })
tv.codecs = [codecs.video[1]]
await pout.setLocalDescription(await pout.createOffer())
await new Promise((r) => setTimeout(r, 300))
const answer = await b.evaluate(async (sdp) => {
  const pc = new RTCPeerConnection(); (window as any).pc = pc
  const ms = new MediaStream()
  pc.ontrack = (e) => { ms.addTrack(e.track); (document.getElementById('v') as HTMLVideoElement).srcObject = ms }
  await pc.setRemoteDescription(sdp)
  await pc.setLocalDescription(await pc.createAnswer())
  await new Promise<void>((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r() })
  return pc.localDescription!.toJSON()
}, { type: 'offer', sdp: pout.localDescription!.sdp } as any)
await pout.setRemoteDescription(answer as any)
console.log('receiving video codec', tv.sender.codec?.mimeType, 'audio', ta.sender.codec?.mimeType)
// keyframes for the new receiver
setInterval(() => { for (const r of pin.getReceivers()) for (const t of r.tracks) if (t.kind === 'video' && t.ssrc) r.sendRtcpPLI(t.ssrc) }, 1000)
await new Promise((r) => setTimeout(r, 4000))
const res = await b.evaluate(async () => {
  const v = document.getElementById('v') as HTMLVideoElement
  const frames = await new Promise<number>((r) => { let f = 0; function step() { f++; if (f < 30) v.requestVideoFrameCallback(step); else r(f) }; v.requestVideoFrameCallback(step); setTimeout(() => r(f), 5000) })
  const ms = v.srcObject as MediaStream
  const ctx = new AudioContext(); const an = ctx.createAnalyser(); ctx.createMediaStreamSource(new MediaStream(ms.getAudioTracks())).connect(an)
  await new Promise((r) => setTimeout(r, 1000)); const buf = new Float32Array(an.fftSize); an.getFloatTimeDomainData(buf)
  let e = 0; for (const x of buf) e += x * x
  return { frames, w: v.videoWidth, h: v.videoHeight, rms: Math.sqrt(e / buf.length) }
})
console.log('packets in', n, res)
await browser.close(); pin.close(); pout.close(); server.close(); process.exit(0)
