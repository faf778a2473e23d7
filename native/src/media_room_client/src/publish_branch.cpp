/*
 * Builds the chain of elements that carries one published track from its appsrc to webrtcbin. The
 * video or audio part picks the elements and the RTP caps; the common part below checks that they
 * all exist, adds them to the pipeline, links them in order and attaches the last one to a new
 * webrtcbin pad. The order of the chain vector is the order of the data flow. The track's source
 * is bound to the appsrc at the very end, once the branch is linked and started.
 */
#include "publish_branch.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <vector>

#include "gst_support.hpp"

namespace kavro::media_room::detail {
namespace {

// RTP payload types the media room offers for these codecs, so the numbers match on both sides.
constexpr int kVp8Payload = 96;
constexpr int kH264Payload = 102;
constexpr int kOpusPayload = 111;

}  // namespace

Result<void> add_publish_branch(GstElement* pipeline_, GstElement* webrtc_, MediaTrack& track,
                                const nc::PublishOptions& options, std::string& codec) {
  const auto make = [](const char* factory) { return gst_element_factory_make(factory, nullptr); };
  std::vector<GstElement*> chain;
  GstElement* appsrc = make("appsrc");
  chain.push_back(appsrc);
  GstCaps* rtp_caps = nullptr;
  GstElement* pay = nullptr;
  if (track.video) {
    const auto& v = *track.video;
    const double fps = options.video_encoding ? options.video_encoding->max_framerate : 30.0;
    // The fraction is cut off and the result is at least 1: 29.97 gives 29 and 0.5 gives 1. The
    // caps need a positive whole rate, and the key frame distances below are counted from it.
    const int rate = std::max(1, static_cast<int>(fps));
    const std::uint64_t bitrate = options.video_encoding && options.video_encoding->max_bitrate > 0
                                      ? options.video_encoding->max_bitrate
                                      : 2'000'000;
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                       G_TYPE_INT, static_cast<int>(v.encoded_width()), "height",
                                       G_TYPE_INT, static_cast<int>(v.encoded_height()),
                                       "framerate", GST_TYPE_FRACTION, rate, 1, nullptr);
    // Two frames at most wait for the encoder, one in the source and one in the queue before it
    // (whose defaults would hold a second of pictures); older ones are dropped, so the pump never
    // blocks and what goes out is the newest picture.
    g_object_set(appsrc, "caps", raw, "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "max-buffers", static_cast<guint64>(1), "leaky-type",
                 2 /* downstream: drop the oldest */, nullptr);
    gst_caps_unref(raw);
    chain.push_back(make("videoconvert"));
    GstElement* queue = make("queue");
    if (queue) {
      g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                   static_cast<guint64>(0), nullptr);
      gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    }
    chain.push_back(queue);
    const std::string wanted = options.video_codec.value_or("vp8");
    // H.264 is used only when it was asked for and one of its encoders is installed. Any other
    // wish, or a missing encoder, ends in VP8, so the caller must read codec to learn what was
    // chosen.
    const bool h264 = wanted == "h264" && (has_element("x264enc") || has_element("openh264enc"));
    if (h264) {
      codec = "h264";
      GstElement* enc = nullptr;
      if (has_element("x264enc")) {
        enc = make("x264enc");
        gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
        // x264enc counts in kbit/s, so the default 2,000,000 becomes 2000, and anything under 1000
        // bit/s is raised to 1. A key frame comes at least every two seconds, for example every 60
        // frames at 30 fps.
        g_object_set(enc, "bitrate", static_cast<guint>(std::max<std::uint64_t>(bitrate / 1000, 1)),
                     "key-int-max", static_cast<guint>(rate * 2), nullptr);
      } else {
        enc = make("openh264enc");
        // Unlike x264enc, this encoder takes plain bit/s.
        g_object_set(enc, "bitrate", static_cast<guint>(bitrate), nullptr);
      }
      chain.push_back(enc);
      GstElement* profile = make("capsfilter");
      // The filter makes the encoder negotiate this profile, the H.264 profile that WebRTC
      // receivers commonly decode.
      GstCaps* pc = gst_caps_from_string("video/x-h264,profile=constrained-baseline");
      g_object_set(profile, "caps", pc, nullptr);
      gst_caps_unref(pc);
      chain.push_back(profile);
      pay = make("rtph264pay");
      // -1 repeats the parameter sets with every key frame, so a viewer who joins late can start
      // decoding at the next one.
      g_object_set(pay, "config-interval", -1, "pt", kH264Payload, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
      chain.push_back(pay);
      rtp_caps = gst_caps_from_string(
          "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
          "packetization-mode=(string)1,rtcp-fb-nack-pli=(boolean)true");
      gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kH264Payload, nullptr);
    } else {
      codec = "vp8";
      GstElement* enc = make("vp8enc");
      // The property is a signed 32-bit int, so the 64-bit bitrate is capped before the cast. A
      // deadline of 1 asks for real-time encoding.
      g_object_set(enc, "deadline", static_cast<gint64>(1), "cpu-used", 8, "target-bitrate",
                   static_cast<int>(std::min<std::uint64_t>(bitrate, 1'000'000'000)),
                   "keyframe-max-dist", rate * 2, "end-usage", 1 /* cbr */, nullptr);
      chain.push_back(enc);
      pay = make("rtpvp8pay");
      g_object_set(pay, "pt", kVp8Payload, nullptr);
      chain.push_back(pay);
      rtp_caps = gst_caps_from_string(
          "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
          "rtcp-fb-nack-pli=(boolean)true");
      gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kVp8Payload, nullptr);
    }
  } else {
    const auto& a = *track.audio;
    codec = "opus";
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                       G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                       static_cast<int>(a.rate()), "channels", G_TYPE_INT,
                                       static_cast<int>(a.channels()), nullptr);
    // Bytes for queue_ms of 16-bit sound, with at least 10 ms: 48000 Hz, 2 channels and 200 ms
    // give 48000 * 2 * 2 * 200 / 1000 = 38400. The 64-bit cast comes first so that the product
    // does not overflow.
    const guint64 queue_bytes = static_cast<guint64>(a.rate()) * a.channels() * 2 *
                                std::max<std::uint32_t>(a.queue_ms(), 10) / 1000;
    // Sound is not dropped as pictures are: with block set, a push waits until there is room.
    // do-timestamp stays off because MediaAudioSource stamps its own buffers.
    g_object_set(appsrc, "caps", raw, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", TRUE,
                 "max-bytes", queue_bytes, nullptr);
    gst_caps_unref(raw);
    chain.push_back(make("audioconvert"));
    // Opus takes only certain sample rates; a source at 44100 Hz, for instance, is converted here.
    chain.push_back(make("audioresample"));
    chain.push_back(make("opusenc"));
    pay = make("rtpopuspay");
    g_object_set(pay, "pt", kOpusPayload, nullptr);
    chain.push_back(pay);
    rtp_caps = gst_caps_from_string(
        "application/"
        "x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2");
    gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kOpusPayload, nullptr);
  }
  GstElement* filter = make("capsfilter");
  chain.push_back(filter);
  // One check covers every element made above. Nothing has been added to the pipeline yet, so the
  // elements that do exist are released here by hand.
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    for (GstElement* e : chain) {
      if (e) gst_object_unref(e);
    }
    gst_caps_unref(rtp_caps);
    return make_error("media engine unavailable: a " + codec + " element is missing");
  }
  // The stream's SSRC goes into the offer: the media room routes the packets by it.
  const guint ssrc = g_random_int();
  // The payloader and the caps must carry the same SSRC; otherwise the packets would not match
  // what the offer announces.
  g_object_set(pay, "ssrc", ssrc, nullptr);
  gst_caps_set_simple(rtp_caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
  g_object_set(filter, "caps", rtp_caps, nullptr);
  gst_caps_unref(rtp_caps);
  // The bin takes ownership of the elements, so they must not be unreferenced here after this
  // point.
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return make_error("media engine: cannot link the " + codec + " branch");
    }
  }
  // Requesting a sink pad makes webrtcbin create or pick the transceiver that will send this
  // track.
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  GstPad* src = gst_element_get_static_pad(filter, "src");
  const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (sink) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      // A transceiver is send-receive by default, and the offer would then also ask for media in
      // return.
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                   nullptr);
      gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
  }
  if (!linked) return make_error("media engine: cannot attach the " + codec + " branch");
  // The pipeline is already running, and elements added to it stay stopped until they are brought
  // to its state.
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  // Frames start to flow with this call, so it comes after everything that can fail. The feed
  // takes its own reference to the appsrc.
  if (track.video) {
    track.video->feed.bind(appsrc);
  } else {
    track.audio->feed.bind(appsrc);
  }
  return {};
}

}  // namespace kavro::media_room::detail
