import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { RtpHeader, RtpPacket, type MediaStreamTrack } from 'werift'
import { TrackInfo, VideoLayer, VideoQuality } from '@livekit/protocol'
import { Forwarder, startsKeyframe } from '../src/forwarder.ts'
import { DEFAULT_SETTINGS, sinkSettings } from '../src/layers.ts'
import { mediaSections } from '../src/sdp.ts'
import { outgoingSdp } from '../src/peer.ts'

describe('keyframe detection', () => {
  const b = (...x: number[]) => Buffer.from(x)
  const cases: [string, string, Buffer, boolean][] = [
    ['VP8 keyframe, short descriptor', 'video/VP8', b(0x10, 0x00, 0x9d), true],
    ['VP8 delta frame', 'video/VP8', b(0x10, 0x01, 0x9d), false],
    ['VP8 keyframe behind a 15-bit picture id', 'video/VP8', b(0x90, 0x80, 0x81, 0x23, 0x00), true],
    ['VP8 delta behind picture id and TL0PICIDX', 'video/VP8', b(0x90, 0xc0, 0x12, 0x05, 0x01), false],
    ['VP8 continuation of a partition', 'video/VP8', b(0x00, 0x00), false],
    ['H.264 IDR slice', 'video/H264', b(0x65, 0x88), true],
    ['H.264 non-IDR slice', 'video/H264', b(0x41, 0x9a), false],
    ['H.264 STAP-A with SPS', 'video/H264', b(0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce), true],
    ['H.264 STAP-A without SPS or IDR', 'video/H264', b(0x18, 0x00, 0x02, 0x06, 0x05), false],
    ['H.264 FU-A start of an IDR', 'video/H264', b(0x7c, 0x85, 0x00), true],
    ['H.264 FU-A middle of an IDR', 'video/H264', b(0x7c, 0x05, 0x00), false],
    ['Opus: any packet', 'audio/opus', b(0xfc), true],
  ]
  for (const [name, mime, payload, want] of cases) test(name, () => assert.equal(startsKeyframe(mime, payload), want))
})

function packet(ssrc: number, seq: number, ts: number, payload: Buffer, ext = false): RtpPacket {
  return new RtpPacket(
    new RtpHeader({
      ssrc,
      sequenceNumber: seq,
      timestamp: ts,
      payloadType: 96,
      ...(ext ? { extension: true, extensions: [{ id: 4, payload: Buffer.from('0') }] } : {}),
    }),
    payload,
  )
}

function sink() {
  const got: RtpPacket[] = []
  const track = { writeRtp: (buf: Buffer) => got.push(RtpPacket.deSerialize(buf)) } as unknown as MediaStreamTrack
  return { got, track }
}

describe('forwarding of a simulcast publication', () => {
  const KEY = Buffer.from([0x10, 0x00, 0x9d])
  const DELTA = Buffer.from([0x10, 0x01, 0x9d])

  test('goes out as one continuous stream of the best layer sent, switching at keyframes', () => {
    let now = 0
    const asked: number[] = []
    const f = new Forwarder('video', 'video/VP8', (ssrc) => asked.push(ssrc), () => now)
    const out = sink()
    f.addSink(out.track)

    // Only the small layer yet: it goes out from its first keyframe on.
    f.onPacket('q', packet(1, 100, 9000, DELTA))
    f.onPacket('q', packet(1, 101, 9000, KEY))
    f.onPacket('q', packet(1, 102, 12000, DELTA))
    assert.deepEqual(out.got.map((p) => p.header.sequenceNumber), [101, 102])
    assert.ok(asked.includes(1), 'a keyframe of the small layer was asked for')

    // The full layer starts: the small one goes on until the full one has a keyframe.
    now += 10
    f.onPacket('f', packet(3, 5000, 700000, DELTA))
    f.onPacket('q', packet(1, 103, 15000, DELTA))
    assert.equal(f.currentLayer, 'q')
    assert.ok(asked.includes(3), 'a keyframe of the full layer was asked for')
    now += 400
    f.onPacket('f', packet(3, 5001, 703000, KEY, true))
    f.onPacket('q', packet(1, 104, 18000, DELTA))
    f.onPacket('f', packet(3, 5002, 706000, DELTA))
    assert.equal(f.currentLayer, 'f')
    const seqs = out.got.map((p) => p.header.sequenceNumber)
    assert.deepEqual(seqs, [101, 102, 103, 104, 105], 'no gap and no step back where the layer changed')
    const ts = out.got.map((p) => p.header.timestamp)
    assert.deepEqual(ts.slice(3), [18000, 21000], 'time goes on by one frame across the change')
    assert.equal(out.got.every((p) => p.header.ssrc === 3 || p.header.ssrc === 1), true)
    assert.deepEqual(out.got[3]!.header.extensions, [], "the publisher's header extensions stay behind")

    // The full layer pauses (the browser dropped it): back down to the next one that is sent.
    now += 1500
    f.onPacket('q', packet(1, 150, 60000, KEY))
    assert.equal(f.currentLayer, 'q')
    assert.equal(out.got.at(-1)!.header.sequenceNumber, 106)
  })

  test('each subscriber gets the layer it wants, numbered on its own; a paused one gets nothing and resumes at a keyframe', () => {
    let now = 0
    const f = new Forwarder('video', 'video/VP8', () => {}, () => now)
    const big = sink()
    const small = sink()
    f.addSink(big.track)
    f.addSink(small.track, { paused: false, layer: 'q' })
    let seq = 0
    const both = (payload: Buffer) => {
      now += 33
      seq++
      f.onPacket('q', packet(1, 1000 + seq, 3000 * seq, payload))
      f.onPacket('f', packet(3, 7000 + seq, 90000 + 3000 * seq, payload))
    }
    both(KEY)
    both(DELTA)
    // The small layer's keyframe came first: it goes out to both until the full one has arrived.
    assert.deepEqual(big.got.map((p) => p.header.ssrc), [1, 3, 3])
    assert.deepEqual(small.got.map((p) => p.header.ssrc), [1, 1])
    assert.equal(f.layerOf(small.track), 'q')
    assert.deepEqual(f.wantedLayers(), new Set(['f', 'q']))

    f.setSink(small.track, { paused: true, layer: 'q' })
    both(DELTA)
    assert.equal(small.got.length, 2, 'nothing goes out while paused')
    assert.deepEqual(f.wantedLayers(), new Set(['f']), 'a paused subscriber needs no layer')
    f.setSink(small.track, { paused: false, layer: 'h' })
    both(DELTA)
    assert.equal(small.got.length, 2, 'no layer h: the best one below would be q, but it waits for a keyframe')
    both(KEY)
    assert.deepEqual(small.got.slice(2).map((p) => [p.header.ssrc, p.header.sequenceNumber]), [[1, 1003]], 'on at the keyframe, numbered on')
    assert.equal(big.got.length, 6, "the other subscriber's stream never stopped")
  })

  test('audio goes out packet for packet, unchanged', () => {
    const f = new Forwarder('audio', 'audio/opus', () => assert.fail('audio has no keyframes to ask for'))
    const out = sink()
    f.addSink(out.track)
    for (let i = 0; i < 5; i++) f.onPacket('', packet(7, 40000 + i, 960 * i, Buffer.from([0xfc, i])))
    assert.deepEqual(out.got.map((p) => [p.header.sequenceNumber, p.header.timestamp]), [0, 1, 2, 3, 4].map((i) => [40000 + i, 960 * i]))
  })
})

describe('session descriptions', () => {
  const offer = [
    'v=0',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    'a=mid:0',
    'm=audio 9 UDP/TLS/RTP/SAVPF 111',
    'a=mid:1',
    'a=sendonly',
    'a=msid:stream-a track-a',
    'm=video 0 UDP/TLS/RTP/SAVPF 96',
    'a=mid:2',
    'a=inactive',
    'a=candidate:1 1 udp 2116026367 192.0.2.2 50000 typ host',
    'a=candidate:2 1 udp 2116026367 127.0.0.1 50001 typ host',
    '',
  ].join('\r\n')

  test('sections are read with their track ids and directions', () => {
    assert.deepEqual(
      mediaSections(offer).map((s) => [s.kind, s.mid, s.trackId, s.direction, s.stopped]),
      [
        ['application', '0', null, 'sendrecv', false],
        ['audio', '1', 'track-a', 'sendonly', false],
        ['video', '2', null, 'inactive', true],
      ],
    )
  })

  test('what the room sends carries no candidates (they are trickled) and paused sections keep a port', () => {
    const out = outgoingSdp(offer)
    assert.ok(!out.includes('a=candidate'))
    assert.ok(!out.includes('a=end-of-candidates'))
    assert.ok(out.includes('m=video 9 UDP/TLS/RTP/SAVPF 96'))
  })
})

describe('the layer a subscriber gets', () => {
  const simulcast = new TrackInfo({
    simulcast: true,
    layers: [
      new VideoLayer({ quality: VideoQuality.LOW, width: 320, height: 180 }),
      new VideoLayer({ quality: VideoQuality.MEDIUM, width: 640, height: 360 }),
      new VideoLayer({ quality: VideoQuality.HIGH, width: 1280, height: 720 }),
    ],
  })
  const twoLayers = new TrackInfo({ simulcast: true, layers: simulcast.layers.slice(0, 2) })
  const single = new TrackInfo({ simulcast: false, layers: [new VideoLayer({ quality: VideoQuality.HIGH, width: 1920, height: 1080 })] })
  const cases: [string, TrackInfo, Partial<typeof DEFAULT_SETTINGS>, { paused: boolean; layer: string }][] = [
    ['nothing asked: the best', simulcast, {}, { paused: false, layer: 'f' }],
    ['low quality', simulcast, { quality: VideoQuality.LOW }, { paused: false, layer: 'q' }],
    ['medium quality', simulcast, { quality: VideoQuality.MEDIUM }, { paused: false, layer: 'h' }],
    ['a size: the smallest layer that covers it', simulcast, { width: 500, height: 280 }, { paused: false, layer: 'h' }],
    ['a size larger than any layer: the largest', simulcast, { width: 3840, height: 2160 }, { paused: false, layer: 'f' }],
    ['a size wins over a quality', simulcast, { quality: VideoQuality.HIGH, width: 320, height: 180 }, { paused: false, layer: 'q' }],
    ['high quality of a track with two layers: its best', twoLayers, { quality: VideoQuality.HIGH }, { paused: false, layer: 'h' }],
    ['disabled', simulcast, { disabled: true }, { paused: true, layer: 'f' }],
    ['quality off', simulcast, { quality: VideoQuality.OFF }, { paused: true, layer: 'f' }],
    ['no simulcast: one layer for all', single, { quality: VideoQuality.LOW }, { paused: false, layer: '' }],
  ]
  for (const [name, track, settings, want] of cases) {
    test(name, () => assert.deepEqual(sinkSettings(track, { ...DEFAULT_SETTINGS, ...settings }), want))
  }
})
