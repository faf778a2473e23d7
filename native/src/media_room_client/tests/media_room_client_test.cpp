// The real client's answers that need no media room: frames it refuses, frames before a
// publication, and connects that cannot succeed. Publishing into a room is the browser suite's
// (testing/media-room/e2e/tests/native-share.spec.ts).

#include "kavro/media_room_client/media_room_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kavro::media_room {
namespace {

namespace nc = kavro::native_capture;

TEST(MediaRoomClient, AudioSourceRefusesFramesOfAnotherShape) {
  auto client = make_media_room_client();
  auto source = client->create_audio_source({}, 48000, 2, 100);
  // 960 samples for each of 2 channels, 10 ms at 48 kHz. The mono case declares 1920 samples for
  // its one channel, so its length agrees and only the channel count is wrong. The last case
  // declares 961, which would need 1922 values.
  std::vector<std::int16_t> samples(1920);
  const struct {
    const char* what;
    nc::AudioFrameView frame;
    bool ok;
  } cases[] = {
      {"48 kHz stereo (not published yet: taken and dropped)", {samples, 48000, 2, 960}, true},
      {"another rate", {samples, 44100, 2, 960}, false},
      {"another channel count", {samples, 48000, 1, 1920}, false},
      {"no channels", {{}, 48000, 0, 0}, false},
      {"samples short of the header", {samples, 48000, 2, 961}, false},
  };
  for (const auto& c : cases) {
    auto r = source->capture_frame(c.frame);
    EXPECT_EQ(r.ok(), c.ok) << c.what << ": " << r.error();
    if (!c.ok) {
      // Only the prefix is compared, so the detail after it may differ from case to case.
      EXPECT_EQ(r.error().rfind("invalid audio frame: ", 0), 0u) << r.error();
    }
  }
}

TEST(MediaRoomClient, VideoFramesBeforePublishingGoNowhere) {
  auto client = make_media_room_client();
  auto source = client->create_video_source(4, 2, true);
  // A 4x2 picture in 4:2:0 has 8 luma bytes and 2x1 bytes in each chroma plane.
  std::vector<std::uint8_t> y(8, 16), uv(2, 128);
  source->capture_frame({4, 2, y, uv, uv, 4, 2, 2}, 0, 0);
  // A 3x3 picture would need 9 luma bytes where y holds 8, so the size has to be rejected before
  // the planes are read. Neither call returns anything to check; the test passes when both come
  // back and the track can still be made.
  source->capture_frame({3, 3, y, uv, uv, 3, 2, 2}, 0, 0);  // another size: dropped
  auto track = client->create_video_track("screen", source);
  EXPECT_EQ(track->name(), "screen");
}

// A loopback port nobody listens on (bound, then closed).
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The address was bound with port 0, which lets the kernel choose a free port; this reads back
  // its choice. The socket never listens, so a connect to that port is refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The first URL fails on its scheme, before any network is needed, so its whole message is
// compared. The second fails in the connection itself, and only the start of the message is fixed.
TEST(MediaRoomClient, ConnectsThatCannotSucceedAnswerTheReason) {
  auto client = make_media_room_client();
  auto bad = client->connect("ftp://127.0.0.1/", "token");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "could not establish signal connection: invalid URL ftp://127.0.0.1/");

  auto nobody = client->connect("ws://127.0.0.1:" + std::to_string(closed_port()), "token");
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().rfind("could not establish signal connection: ", 0), 0u)
      << nobody.error();
  // The credential passed in is the literal word "token", so this also fails if an error message
  // merely uses that word.
  EXPECT_EQ(nobody.error().find("token"), std::string::npos) << "the token stays out of errors";
}

}  // namespace
}  // namespace kavro::media_room
