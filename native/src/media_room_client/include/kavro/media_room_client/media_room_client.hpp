#pragma once
// The media-room client of the Linux build: the room signalling protocol over a WebSocket
// (<url>/rtc?access_token=...), one publishing peer connection, media encoded and sent by
// GStreamer's webrtcbin (H.264 or VP8 for video, Opus for sound).
//
// Threads: every room runs a GLib main loop on a thread of its own, where the signalling and the
// peer connection are driven; connect, publish and close may be called from any thread and wait
// for that loop; video and audio frames may come from any thread.

#include <memory>

#include "kavro/native_capture/room_client.hpp"

namespace kavro::media_room {

std::unique_ptr<native_capture::RoomClient> make_media_room_client();

}  // namespace kavro::media_room
