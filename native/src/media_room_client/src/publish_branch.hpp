#pragma once
// One published track's branch of the pipeline: appsrc -> convert -> encoder -> RTP payloader ->
// a send-only transceiver of webrtcbin.

#include <gst/gst.h>

#include <string>

#include "kavro/framework/result.hpp"
#include "media_sources.hpp"

namespace kavro::media_room::detail {

// Builds and links the branch in the running pipeline and binds the track's source to its appsrc;
// `codec` tells what it encodes with ("h264", "vp8", "opus").
Result<void> add_publish_branch(GstElement* pipeline, GstElement* webrtc, MediaTrack& track,
                                const nc::PublishOptions& options, std::string& codec);

}  // namespace kavro::media_room::detail
