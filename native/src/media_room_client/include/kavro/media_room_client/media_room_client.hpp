#pragma once
// The media-room client of the Linux build: the room signalling protocol over a WebSocket
// (<url>/rtc?access_token=...), one publishing peer connection, media encoded and sent by
// GStreamer's webrtcbin (H.264 or VP8 for video, Opus for sound).
//
// Threads: every room runs a GLib main loop on a thread of its own, where the signalling and the
// peer connection are driven; connect, publish and close may be called from any thread and wait
// for that loop; video and audio frames may come from any thread.
//
// What it does with the publication options: the codec asked for ("h264": x264, constrained
// baseline, packetization mode 1, which the media room forwards to browsers as it is; anything
// else or no H.264 encoder: VP8), the maximum bitrate as the encoder's rate and the maximum frame
// rate for its key-frame distance. One layer is sent, without simulcast layers
// (the media room forwards only the best layer anyway); the degradation preference has no
// counterpart in the encoder. Video frames are stamped by the pipeline clock when pushed (their
// timestamp and rotation arguments are not used); an odd width or height loses its last column
// or row (I420 for the encoders wants even sizes). Audio frames block while 'queue_ms' of sound
// waits for the encoder. A room at a loopback address is reached over 127.0.0.1 only.
//
// The room's event stream names the signalling messages that arrive ("join", "track_published",
// "participant_update", "leave", ...), "disconnected" at each close of the signal connection and
// "resumed" when a resume brings it back; it ends when the room closes, or with kRoomLostEvent
// when the room is lost for good. The subscribing side's offers are answered (a server may count
// that connection), and whatever arrives on it is dropped: the client only publishes.

#include <memory>

#include "kavro/native_capture/room_client.hpp"

namespace kavro::media_room {

std::unique_ptr<native_capture::RoomClient> make_media_room_client();

}  // namespace kavro::media_room
