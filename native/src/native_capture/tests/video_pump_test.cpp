// The video pump over a shared frame that the tests fill directly: publishing on arrival on
// virtual time, republishing a static picture, the end of the capture, frames of another size, row
// padding, the statistics line, and frames that change while the pump takes them.

#include "kavro/native_capture/video_pump.hpp"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "colours.hpp"
#include "log_lines.hpp"
#include "recording_room_client.hpp"
#include "virtual_clock.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;
using testing::Bgra;
using testing::kBlue;
using testing::kRed;
using testing::LogLines;
using testing::RecordingRoomClient;
using testing::RecordingVideoSource;
using testing::VirtualClock;

// Stores a solid frame as the share's frame handler would, `pitch` bytes a row with `padding`
// behind the pixels.
void store(SharedFrame& shared, std::uint32_t width, std::uint32_t height, Bgra colour,
           std::uint32_t pitch = 0, std::uint8_t padding = 0xEE) {
  if (pitch == 0) pitch = 4 * width;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(pitch) * height, padding);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::memcpy(rows.data() + static_cast<std::size_t>(y) * pitch + 4 * x, colour.data(), 4);
    }
  }
  std::lock_guard guard(shared.lock);
  if (shared.data.size() < rows.size()) shared.data.resize(rows.size(), 0);
  std::copy(rows.begin(), rows.end(), shared.data.begin());
  shared.width = width;
  shared.height = height;
  shared.row_pitch = pitch;
  ++shared.seq;
}

// The checksum the recording source gives a solid frame converted by libyuv itself.
std::uint64_t reference_checksum(std::uint32_t width, std::uint32_t height, Bgra colour) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::memcpy(&bgra[i], colour.data(), 4);
  const std::uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height), u(cw * ch), v(cw * ch);
  libyuv::ARGBToI420(bgra.data(), static_cast<int>(width * 4), y.data(), static_cast<int>(width),
                     u.data(), static_cast<int>(cw), v.data(), static_cast<int>(cw),
                     static_cast<int>(width), static_cast<int>(height));
  std::uint64_t hash = 14695981039346656037ull;
  hash = testing::detail::fnv1a(hash, y.data(), y.size());
  hash = testing::detail::fnv1a(hash, u.data(), u.size());
  return testing::detail::fnv1a(hash, v.data(), v.size());
}

struct PumpFixture {
  explicit PumpFixture(std::uint32_t w = 6, std::uint32_t h = 4, std::uint32_t fps = 30)
      : width(w), height(h) {
    args.stop = std::make_shared<std::atomic<bool>>(false);
    args.shared = shared;
    args.source = client.create_video_source(w, h, true);
    args.width = w;
    args.height = h;
    args.fps = fps;
    args.clock = &clock;
  }
  RecordingVideoSource& source() { return *client.video_sources().front(); }
  // Runs the pump thread on this thread; `script` runs at every sleep with the sleep's number
  // (1-based) and stops the pump by returning false.
  void run(const std::function<bool(int)>& script) {
    int sleeps = 0;
    clock.on_sleep = [&](MediaClock::Duration) {
      if (!script(++sleeps)) args.stop->store(true);
    };
    video_pump_thread(args);
  }

  std::uint32_t width, height;
  RecordingRoomClient client;
  std::shared_ptr<SharedFrame> shared = std::make_shared<SharedFrame>();
  VirtualClock clock;
  VideoPumpArgs args;
};

TEST(VideoPump, IntervalIsAWholeNumberOfMicrosecondsPerFrame) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 1'000'000}, {1, 1'000'000}, {5, 200'000}, {30, 33'333}, {60, 16'666}};
  for (auto [fps, us] : cases) EXPECT_EQ(pump_interval(fps).count(), us) << fps << " fps";
}

// Frames go out as they arrive, not at the next tick of a timer of the pump's own (which shows some
// twice and skips others); a still picture goes out again only after the repeat time-out. While
// nothing comes, the pump wakes once per interval to look at its stop flag.
TEST(VideoPump, PublishesEachFrameOnArrivalAndRepeatsAStillOneOnlyAfterTheTimeOut) {
  PumpFixture f;
  f.run([&](int sleep) {
    if (sleep == 1) store(*f.shared, f.width, f.height, kRed);
    if (sleep == 5) store(*f.shared, f.width, f.height, kBlue);
    return sleep < 40;
  });
  const auto frames = f.source().frames();
  ASSERT_EQ(frames.size(), 4u) << "red, blue, then blue again at 16 and 32 intervals later";
  EXPECT_EQ(frames[0].checksum, reference_checksum(f.width, f.height, kRed));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(frames[i].checksum, reference_checksum(f.width, f.height, kBlue)) << i;
  }
  for (const auto& sleep : f.clock.sleeps()) EXPECT_EQ(sleep, 33'333us);
  static_assert(kPumpRepeatAfter > 15 * 33'333us && kPumpRepeatAfter <= 16 * 33'333us);
}

TEST(VideoPump, TellsOnceThatTheCaptureEndedByItself) {
  PumpFixture f;
  std::vector<std::string> told;
  f.args.on_source_ended = [&](const std::string& reason) { told.push_back(reason); };
  store(*f.shared, f.width, f.height, kRed);
  f.run([&](int sleep) {
    if (sleep == 2) {
      {
        std::lock_guard guard(f.shared->lock);
        f.shared->ended = kSourceClosedText;
      }
      f.shared->changed.notify_all();
    }
    return sleep < 6;
  });
  EXPECT_EQ(told, std::vector<std::string>{kSourceClosedText});
  EXPECT_EQ(f.source().frame_count(), 1u) << "nothing new was published after the end";
}

TEST(VideoPump, StaticPictureIsRepublishedFromTheKeptPlanesAndNewFramesAreConverted) {
  PumpFixture f(5, 3);
  VideoPump pump(f.args);
  EXPECT_EQ(pump.run_pass(), VideoPump::Pass::NoFrame);
  EXPECT_EQ(f.source().frame_count(), 0u);

  store(*f.shared, 5, 3, kRed);
  EXPECT_EQ(pump.run_pass(), VideoPump::Pass::Converted);
  EXPECT_EQ(pump.run_pass(), VideoPump::Pass::Republished);
  EXPECT_EQ(pump.run_pass(), VideoPump::Pass::Republished);
  store(*f.shared, 5, 3, kBlue);
  EXPECT_EQ(pump.run_pass(), VideoPump::Pass::Converted);

  const auto frames = f.source().frames();
  ASSERT_EQ(frames.size(), 4u);
  const std::uint64_t red = reference_checksum(5, 3, kRed);
  EXPECT_EQ(frames[0].checksum, red);
  EXPECT_EQ(frames[1].checksum, red);
  EXPECT_EQ(frames[2].checksum, red);
  EXPECT_EQ(frames[3].checksum, reference_checksum(5, 3, kBlue));
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.width, 5u);
    EXPECT_EQ(frame.height, 3u);
    EXPECT_EQ(frame.stride_y, 5u);
    EXPECT_EQ(frame.stride_u, 3u) << "odd sizes round the chroma planes up";
    EXPECT_EQ(frame.stride_v, 3u);
    EXPECT_EQ(frame.rotation, 0);
    EXPECT_EQ(frame.timestamp_us, 0);
  }
}

TEST(VideoPump, RowPaddingNeverReachesThePicture) {
  PumpFixture f(4, 4);
  VideoPump pump(f.args);
  store(*f.shared, 4, 4, kBlue, /*pitch=*/4 * 4 + 48, /*padding=*/0xFF);
  ASSERT_EQ(pump.run_pass(), VideoPump::Pass::Converted);
  // A smaller frame first leaves a longer buffer behind: only the current rows count.
  PumpFixture g(2, 2);
  VideoPump small(g.args);
  store(*g.shared, 8, 8, kRed);
  store(*g.shared, 2, 2, kBlue, /*pitch=*/12, /*padding=*/0x00);
  ASSERT_EQ(small.run_pass(), VideoPump::Pass::Converted);

  EXPECT_EQ(f.source().last_frame()->checksum, reference_checksum(4, 4, kBlue));
  EXPECT_EQ(g.source().last_frame()->checksum, reference_checksum(2, 2, kBlue));
}

TEST(VideoPump, FramesOfAnotherSizeAreSkippedWithOneLineEachUntilTheSizeIsBack) {
  LogLines log;
  PumpFixture f(8, 6);
  store(*f.shared, 8, 6, kRed);
  f.run([&](int sleep) {
    if (sleep == 1) store(*f.shared, 10, 6, kBlue);  // the window grew
    if (sleep == 3) store(*f.shared, 8, 6, kBlue);   // and is back
    return sleep < 4;
  });
  const auto frames = f.source().frames();
  ASSERT_EQ(frames.size(), 2u) << "published before and after, nothing while it differed";
  EXPECT_EQ(frames[0].checksum, reference_checksum(8, 6, kRed));
  EXPECT_EQ(frames[1].checksum, reference_checksum(8, 6, kBlue));
  EXPECT_EQ(log.starting("warning"),
            (std::vector<std::string>{
                "warning [native_capture] source size changed to 10x6 (expected 8x6), "
                "skipping frame"}));
}

TEST(VideoPump, StatisticsLineShowsTheAverageRateSinceTheStartEveryTenSeconds) {
  LogLines log;
  PumpFixture f(4, 2);
  store(*f.shared, 4, 2, kRed);
  // A frame arrives every 33,333 us: the 302nd (at 10.033233 s) is the first one published ten
  // whole seconds after the start, the 603rd (20.066466 s) the first ten seconds after that.
  f.run([&](int sleep) {
    store(*f.shared, 4, 2, kRed);
    return sleep < 700;
  });
  EXPECT_EQ(log.all(), (std::vector<std::string>{
                           "info [native_capture] published: 302 | fps: 30.1 | out: 4x2",
                           "info [native_capture] published: 603 | fps: 30.1 | out: 4x2",
                       }));
}

TEST(VideoPump, StopsWithinAnIntervalWhileNothingArrives) {
  PumpFixture f;
  store(*f.shared, f.width, f.height, kRed);
  f.run([&](int sleep) { return sleep < 3; });
  EXPECT_EQ(f.source().frame_count(), 1u);
  EXPECT_EQ(f.clock.sleeps(), (std::vector<MediaClock::Duration>(3, 33'333us)));
}

// The capture thread keeps replacing the frame with one of the same size and another row pitch
// while the pump takes it. Pixels paired with the other frame's pitch would put the bright
// padding into the picture; every published frame must be plain red.
TEST(VideoPump, NeverPairsOneFramesPixelsWithAnotherFramesPitch) {
  PumpFixture f(64, 32);
  f.client.keep_planes(0);
  VideoPump pump(f.args);
  // Both frames made up front, so the capture thread does little but take the lock and swap
  // them in: it is waiting for the lock whenever the pump lets go of it.
  SharedFrame narrow, wide;
  store(narrow, 64, 32, kRed);
  store(wide, 64, 32, kRed, 64 * 4 + 256, /*padding=*/0xFF);
  store(*f.shared, 64, 32, kRed, 64 * 4 + 256, 0xFF);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (std::uint64_t i = 0; !done.load(); ++i) {
      const SharedFrame& next = i % 2 ? narrow : wide;
      std::lock_guard guard(f.shared->lock);
      if (f.shared->data.size() < next.data.size()) f.shared->data.resize(next.data.size());
      std::copy(next.data.begin(), next.data.end(), f.shared->data.begin());
      f.shared->row_pitch = next.row_pitch;
      ++f.shared->seq;
    }
  });
  for (int pass = 0; pass < 10000; ++pass) (void)pump.run_pass();
  done.store(true);
  capture.join();

  const std::uint64_t red = reference_checksum(64, 32, kRed);
  std::size_t mixed = 0;
  for (const auto& frame : f.source().frames()) mixed += frame.checksum != red;
  EXPECT_EQ(mixed, 0u) << "of " << f.source().frame_count() << " frames";
}

}  // namespace
}  // namespace kavro::native_capture
