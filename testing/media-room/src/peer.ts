import {
  ReceiverEstimatedMaxBitrate,
  RtcpPayloadSpecificFeedback,
  RTCPeerConnection,
  type RTCRtpTransceiver,
  useAbsSendTime,
  useAudioLevelIndication,
  useH264,
  useNACK,
  useOPUS,
  usePLI,
  useREMB,
  useRepairedRtpStreamId,
  useSdesMid,
  useSdesRTPStreamId,
  useVP8,
} from 'werift'

// Bandwidth feedback is REMB only: the room tells every publisher that the loopback link is wide
// (see announceBandwidth) rather than estimating it.
const videoFeedback = () => [useNACK(), usePLI(), useREMB()]

/**
 * One peer connection of the room. Media is passed on as it arrives, never decoded, so only codecs
 * both browsers speak are offered: Opus, VP8 and H.264 (constrained baseline, as browsers send it).
 * Candidates are loopback only.
 */
export function createPeer(): RTCPeerConnection {
  const pc = new RTCPeerConnection({
    codecs: {
      audio: [useOPUS({ payloadType: 111, parameters: 'minptime=10;useinbandfec=1' })],
      video: [
        useVP8({ payloadType: 96, rtcpFeedback: videoFeedback() }),
        useH264({
          payloadType: 102,
          rtcpFeedback: videoFeedback(),
          parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
        }),
      ],
    },
    headerExtensions: {
      audio: [useSdesMid(), useAudioLevelIndication()],
      video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId(), useAbsSendTime()],
    },
    // One transport for every section from the start: a section given a transport of its own before
    // the answer shows bundling keeps that transport's sockets open after the connection closes.
    bundlePolicy: 'max-bundle',
    iceUseIpv6: false,
    // Sockets on loopback only. The host's other addresses still come up as candidates (bound to
    // loopback all the same); they are kept out of the pairs and out of the descriptions sent.
    iceInterfaceAddresses: { udp4: LOOPBACK },
    iceAdditionalHostAddresses: [LOOPBACK],
    iceFilterCandidatePair: (pair) => pair.protocol.localCandidate?.host === LOOPBACK,
  })
  // The stack hands a new transceiver the place of any paused one, whatever its kind, and keeps the
  // old section's mid: an answer then misses a section of the offer, and an offer retypes a
  // section the browser already has. A section is never given to another track here (the room
  // reuses one itself, for a track of its own kind only): the stack takes this flag to mean so.
  pc.onTransceiverAdded.subscribe((t) => {
    t.usedForSender = true
  })
  return pc
}

export async function closePeer(pc: RTCPeerConnection): Promise<void> {
  try {
    await pc.close()
  } catch {
    // Closing half-built connections may fail; nothing of it is needed any more.
  }
}

export const LOOPBACK = '127.0.0.1'

/**
 * A local description as the room sends it: without candidates (they are trickled), and sections
 * that merely pause (inactive) keep a port. The stack writes port 0 for them, which the browser
 * reads as a rejected section and, for the first section of the bundle, as the end of the shared
 * transport.
 */
export function outgoingSdp(sdp: string): string {
  return sdp
    .split('\r\n')
    .filter((l) => !l.startsWith('a=candidate:') && l !== 'a=end-of-candidates')
    .map((l) => (/^m=(audio|video) 0 /.test(l) ? l.replace(/^m=(audio|video) 0 /, 'm=$1 9 ') : l))
    .join('\r\n')
}

/** Bitrate every publisher may use on loopback. */
export const ANNOUNCED_BITRATE = 8_000_000

/** Tells the sender of this section's streams that it may send up to `bitrate` bits per second. */
export function announceBandwidth(transceiver: RTCRtpTransceiver, ssrcs: number[], bitrate = ANNOUNCED_BITRATE): void {
  if (ssrcs.length === 0) return
  let exp = 0
  while (bitrate >> exp >= 1 << 18) exp++
  const receiver = transceiver.receiver
  const remb = new ReceiverEstimatedMaxBitrate({
    senderSsrc: receiver.rtcpSsrc,
    mediaSsrc: 0,
    ssrcNum: ssrcs.length,
    brExp: exp,
    brMantissa: bitrate >> exp,
    bitrate: BigInt(bitrate),
    ssrcFeedbacks: ssrcs,
  })
  void receiver.dtlsTransport?.sendRtcp([new RtcpPayloadSpecificFeedback({ feedback: remb })]).catch(() => {})
}
