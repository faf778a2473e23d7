// Publishes a synthetic screen into a media room through the real client, as a share does: the
// "screen" track (left half red, right half blue) and, with --audio, a "screen_audio" tone.
//
//   media_room_publish --url ws://127.0.0.1:PORT --token JWT [--width 640] [--height 360]
//                      [--fps 15] [--codec h264|vp8] [--seconds N] [--audio]
//
// Prints "published <codec>" once the tracks are published, then keeps sending until N seconds
// have passed or standard input closes, closes the room and prints "closed". Errors go to
// standard error with exit status 1.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kavro/media_room_client/media_room_client.hpp"

namespace nc = kavro::native_capture;

namespace {

// BT.601 limited-range values of the two colours.
constexpr std::uint8_t kRed[3] = {81, 90, 240};
constexpr std::uint8_t kBlue[3] = {41, 240, 110};

bool stdin_closed() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buf[64];
  return read(STDIN_FILENO, buf, sizeof buf) <= 0;
}

int fail(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url;
  std::string token;
  std::string codec = "h264";
  std::uint32_t width = 640;
  std::uint32_t height = 360;
  std::uint32_t fps = 15;
  double seconds = 0;
  bool audio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--url") {
      url = value();
    } else if (a == "--token") {
      token = value();
    } else if (a == "--codec") {
      codec = value();
    } else if (a == "--width") {
      width = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (a == "--height") {
      height = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (a == "--fps") {
      fps = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (a == "--seconds") {
      seconds = std::stod(value());
    } else if (a == "--audio") {
      audio = true;
    } else {
      return fail("usage", "unknown argument " + a);
    }
  }
  if (url.empty() || token.empty()) return fail("usage", "--url and --token are required");

  auto client = kavro::media_room::make_media_room_client();
  auto connected = client->connect(url, token);
  if (!connected.ok()) return fail("connect", connected.error());
  auto room = connected->room;
  std::thread events([ev = std::move(connected->events)] {
    while (auto e = ev->next()) {
      if (*e != "participant_update" && *e != "speakers_changed") {
        std::fprintf(stderr, "event %s\n", e->c_str());
      }
    }
  });

  auto video = client->create_video_source(width, height, true);
  auto screen = client->create_video_track("screen", video);
  nc::PublishOptions options;
  options.source = nc::TrackSource::ScreenShare;
  options.video_codec = codec;
  options.video_encoding = nc::VideoEncoding{2'000'000, static_cast<double>(fps)};
  options.degradation_preference = nc::DegradationPreference::MaintainFramerate;
  int status = 0;
  if (auto r = room->publish_track(screen, options); !r.ok()) {
    status = fail("publish screen", r.error());
  }

  // 20 ms of a 440 Hz tone per audio frame, sent from its own thread as the share's forwarding
  // task does, from before the publication on (the source paces it; until the media connection
  // takes sound, a push blocks).
  std::shared_ptr<nc::AudioSource> sound;
  std::atomic<bool> stop{false};
  std::thread tone;
  if (status == 0 && audio) {
    sound = client->create_audio_source({}, 48000, 2, 100);
    tone = std::thread([&] {
      std::vector<std::int16_t> samples(960 * 2);
      std::uint64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop) {
        for (std::size_t i = 0; i < 960; ++i, ++n) {
          const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * n / 48000.0));
          samples[2 * i] = s;
          samples[2 * i + 1] = s;
        }
        (void)sound->capture_frame({samples, 48000, 2, 960});
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    });
    auto track = client->create_audio_track("screen_audio", sound);
    nc::PublishOptions audio_options;
    audio_options.source = nc::TrackSource::ScreenShareAudio;
    if (auto r = room->publish_track(track, audio_options); !r.ok()) {
      status = fail("publish screen_audio", r.error());
    }
  }

  if (status == 0) {
    std::printf("published %s\n", codec.c_str());
    std::fflush(stdout);

    const std::uint32_t cw = (width + 1) / 2;
    const std::uint32_t ch = (height + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(cw) * ch);
    std::vector<std::uint8_t> v(u.size());
    for (std::uint32_t r = 0; r < height; ++r) {
      for (std::uint32_t c = 0; c < width; ++c) {
        y[r * width + c] = c < width / 2 ? kRed[0] : kBlue[0];
      }
    }
    for (std::uint32_t r = 0; r < ch; ++r) {
      for (std::uint32_t c = 0; c < cw; ++c) {
        const bool left = c * 2 < width / 2;
        u[r * cw + c] = left ? kRed[1] : kBlue[1];
        v[r * cw + c] = left ? kRed[2] : kBlue[2];
      }
    }
    const nc::I420View frame{width, height, y, u, v, width, cw, cw};

    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
    auto next = start;
    while (true) {
      video->capture_frame(frame, 0, 0);
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds > 0 ? elapsed >= seconds : stdin_closed()) break;
      next += interval;
      std::this_thread::sleep_until(next);
    }
  }

  // The room's close lets go of a push that waits for the media connection; the tone ends after.
  stop = true;
  if (auto r = room->close(); !r.ok() && status == 0) status = fail("close", r.error());
  if (tone.joinable()) tone.join();
  events.join();
  if (status == 0) std::printf("closed\n");
  return status;
}
