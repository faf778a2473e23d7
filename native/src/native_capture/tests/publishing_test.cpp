// Publishing into the media room: the bitrate and simulcast rules, the options each track goes
// out with, and the calls in the client's order.

#include "kavro/native_capture/publishing.hpp"

#include <gtest/gtest.h>

#include "recording_room_client.hpp"
#include "share_log.hpp"

namespace kavro::native_capture {
namespace {

using testing::RecordingRoomClient;
using testing::ShareLog;

// One row of the table below: an input size and rate with the results expected for it. kbps is
// written out by hand rather than computed from bitrate, so the row also pins the rounding:
// 6'220'800 must be logged as 6220, not 6221.
struct VideoCase {
  std::uint32_t width, height, fps;
  std::uint64_t bitrate;
  bool simulcast;
  SimulcastLayer layer;  // checked when simulcast
  const char* kbps;      // as the log line writes it
};

class PublishVideo : public ::testing::TestWithParam<VideoCase> {};

// Checks the bitrate rule on its own first, then publishes through the recording client and
// compares the options the room received and the log line with the same row.
TEST_P(PublishVideo, EncodingLayerAndLogLine) {
  const VideoCase& c = GetParam();
  EXPECT_EQ(screen_video_bitrate(c.width, c.height, c.fps), c.bitrate);

  ShareLog log;
  RecordingRoomClient client;
  auto connected = connect_share_room(client, "ws://127.0.0.1:7880", "tok");
  // Stops here on failure because the next call dereferences connected->room.
  ASSERT_TRUE(connected.ok());
  auto source = publish_screen_video(client, *connected->room, c.width, c.height, c.fps);
  ASSERT_TRUE(source.ok()) << source.error();
  ASSERT_EQ(client.video_sources().size(), 1u);
  EXPECT_EQ(source.value(), client.video_sources()[0]) << "the pump gets the published source";

  // published() finds only a successful publish under this exact name, so an empty result means
  // that the track was refused or went out under another name.
  auto options = client.last_room()->published("screen");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->source, TrackSource::ScreenShare);
  EXPECT_EQ(options->video_codec, "h264");
  EXPECT_EQ(options->simulcast, c.simulcast);
  // The cast is needed because a brace list does not accept a run-time integer for a
  // floating-point field.
  EXPECT_EQ(options->video_encoding, (VideoEncoding{c.bitrate, static_cast<double>(c.fps)}));
  EXPECT_EQ(options->degradation_preference, DegradationPreference::MaintainFramerate);
  if (c.simulcast) {
    ASSERT_TRUE(options->simulcast_layers);
    // Comparing whole vectors also proves that there is exactly one extra layer.
    EXPECT_EQ(*options->simulcast_layers, std::vector<SimulcastLayer>{c.layer});
  } else {
    // Without simulcast the layer list must be unset; an empty list would fail here.
    EXPECT_FALSE(options->simulcast_layers);
  }

  const std::string line = "info [native_capture] publishing " + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + " @ " + std::to_string(c.fps) + " fps, " +
                           c.kbps + " kbps, simulcast: " + (c.simulcast ? "true" : "false");
  EXPECT_TRUE(log.has(line)) << line;
}

// The expected bitrate is width x height x fps / 20, held between 1'500'000 and 10'000'000: 1920 x
// 1080 x 30 / 20 = 3'110'400, while 1280 x 720 x 30 / 20 = 1'382'400 is raised to the floor. A
// layer has a quarter of the bitrate (777'600) and half of each side, rounded down but at least 2,
// at the same fps; so 3 x 3 gives 2 x 2.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PublishVideo,
    ::testing::Values(VideoCase{1920, 1080, 30, 3'110'400, true, {777'600, 30, 960, 540}, "3110"},
                      VideoCase{1920, 1080, 60, 6'220'800, false, {}, "6220"},
                      VideoCase{1366, 768, 30, 1'573'632, true, {393'408, 30, 683, 384}, "1573"},
                      // below the floor and above the ceiling
                      VideoCase{1280, 720, 30, 1'500'000, true, {375'000, 30, 640, 360}, "1500"},
                      VideoCase{3840, 2160, 60, 10'000'000, false, {}, "10000"},
                      VideoCase{2560, 1440, 60, 10'000'000, false, {}, "10000"},
                      // 30 is the last rate with a layer; a layer is never smaller than 2 x 2
                      VideoCase{1920, 1080, 31, 3'214'080, false, {}, "3214"},
                      VideoCase{1, 1, 30, 1'500'000, true, {375'000, 30, 2, 2}, "1500"},
                      VideoCase{3, 3, 5, 1'500'000, true, {375'000, 5, 2, 2}, "1500"}));

TEST(PublishVideoCalls, SourceTrackThenPublishAndTheClientsErrorUnchanged) {
  RecordingRoomClient client;
  // Must come before the connect, since a room copies the client's scripted publish failures when
  // it is created.
  client.fail_publish("screen", "publish refused: codec h264 not allowed");
  auto connected = connect_share_room(client, "ws://host/room", "token-1");
  ASSERT_TRUE(connected.ok());
  auto source = publish_screen_video(client, *connected->room, 800, 600, 30);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error(), "publish refused: codec h264 not allowed");
  // The room notes a publish before deciding its outcome, so the refused one is listed too. The
  // exact match also shows that a failed publish does not close the room.
  EXPECT_EQ(client.journal(),
            (std::vector<std::string>{"connect", "create_video_source 800x600 screencast=1",
                                      "create_video_track screen", "publish screen"}));
  ASSERT_EQ(client.connects().size(), 1u);
  EXPECT_EQ(client.connects()[0].url, "ws://host/room");
  EXPECT_EQ(client.connects()[0].token, "token-1");
}

TEST(PublishVideoCalls, ConnectFailureIsTheClientsText) {
  RecordingRoomClient client;
  client.fail_connect("could not establish signal connection: 401 unauthorized");
  auto connected = connect_share_room(client, "ws://x", "t");
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "could not establish signal connection: 401 unauthorized");
}

// Follows the audio path in two steps, creating source and track first and publishing second, then
// repeats the publish with a scripted failure.
TEST(PublishAudio, SourceWithoutProcessingAndItsOwnTrackSource) {
  RecordingRoomClient client;
  auto connected = connect_share_room(client, "ws://x", "t");
  ASSERT_TRUE(connected.ok());
  ScreenAudio audio = create_screen_audio(client);
  ASSERT_EQ(client.audio_sources().size(), 1u);
  auto source = client.audio_sources()[0];
  EXPECT_EQ(audio.source, source);
  EXPECT_FALSE(source->options().echo_cancellation);
  EXPECT_FALSE(source->options().noise_suppression);
  EXPECT_FALSE(source->options().auto_gain_control);
  EXPECT_EQ(source->sample_rate(), 48000u);
  EXPECT_EQ(source->channels(), 2u);
  // At 48000 Hz, 100 ms of queue is 4800 samples per channel.
  EXPECT_EQ(source->queue_ms(), 100u);
  EXPECT_EQ(audio.track->name(), "screen_audio");

  ASSERT_TRUE(publish_screen_audio(*connected->room, audio.track).ok());
  auto options = connected->room ? client.last_room()->published("screen_audio") : std::nullopt;
  ASSERT_TRUE(options);
  EXPECT_EQ(options->source, TrackSource::ScreenShareAudio);
  // The video settings must stay unset on an audio track.
  EXPECT_FALSE(options->video_codec);
  EXPECT_FALSE(options->simulcast);
  EXPECT_FALSE(options->video_encoding);
  EXPECT_FALSE(options->simulcast_layers);
  EXPECT_FALSE(options->degradation_preference);

  // Scripted on the room itself, because a failure set on the client would reach only rooms
  // connected later.
  client.last_room()->fail_publish("screen_audio", "track publication timed out");
  auto again = publish_screen_audio(*connected->room, audio.track);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "track publication timed out");
}

}  // namespace
}  // namespace kavro::native_capture
