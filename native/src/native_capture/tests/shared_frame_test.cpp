// The share's frame handler: what it stores in the shared frame, what it refuses, and its
// once-a-second statistics line.

#include "kavro/native_capture/shared_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_lines.hpp"
#include "virtual_clock.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;
using testing::LogLines;
using testing::VirtualClock;

// Feeds hand-made frames to a ShareFrameHandler and checks the shared frame and the log it writes.
// TestFrame is a block of one repeated byte with a free choice of pitch, and it counts how often
// it is mapped. Fixture joins the handler to a virtual clock, so the statistics are tested without
// real waiting.
class TestFrame final : public CapturedFrame {
 public:
  TestFrame(std::uint32_t width, std::uint32_t height, std::uint32_t pitch, std::uint8_t fill,
            PixelFormat format = PixelFormat::Bgra8)
      : width_(width),
        height_(height),
        pitch_(pitch),
        format_(format),
        bytes_(static_cast<std::size_t>(pitch) * height, fill) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  PixelFormat format() const override { return format_; }
  Result<MappedPixels> map() override {
    // Counted before the error is looked at, so a failed attempt counts as well.
    ++maps;
    if (map_error) return make_error(*map_error);
    return MappedPixels{bytes_.data(), pitch_};
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  int maps = 0;
  std::optional<std::string> map_error;

 private:
  std::uint32_t width_, height_, pitch_;
  PixelFormat format_;
  std::vector<std::uint8_t> bytes_;
};

class NoControl final : public CaptureControl {
 public:
  void stop() override { ++stops; }
  // Lets a test show that the handler did not ask the capture to stop.
  int stops = 0;
};

struct Fixture {
  std::shared_ptr<SharedFrame> shared = std::make_shared<SharedFrame>();
  VirtualClock clock;
  // Built from the two members above, which must stay declared before it.
  ShareFrameHandler handler{shared, clock};
  NoControl control;

  Result<void> deliver(TestFrame& frame) { return handler.on_frame(frame, control); }
};

TEST(ShareFrameHandler, StoresEachFrameWithItsPitchAndKeepsTheLargerBuffer) {
  Fixture f;
  // A row is 4 x 4 = 16 bytes of pixels plus 4 of padding, so the buffer holds 20 x 3 = 60 bytes.
  TestFrame large(4, 3, 20, 0x11);  // 4 bytes of padding per row
  ASSERT_TRUE(f.deliver(large).ok());
  {
    std::lock_guard guard(f.shared->lock);
    EXPECT_EQ(f.shared->seq, 1u);
    EXPECT_EQ(f.shared->width, 4u);
    EXPECT_EQ(f.shared->height, 3u);
    EXPECT_EQ(f.shared->row_pitch, 20u);
    EXPECT_EQ(f.shared->data, large.bytes());
  }

  // Needs only 8 x 2 = 16 bytes, so the first 16 of the 60 are overwritten and byte 16 still holds
  // the old 0x11. Readers must go by pitch and height, never by the buffer's size.
  TestFrame small(2, 2, 8, 0x22);
  ASSERT_TRUE(f.deliver(small).ok());
  std::lock_guard guard(f.shared->lock);
  EXPECT_EQ(f.shared->seq, 2u);
  EXPECT_EQ(f.shared->width, 2u);
  EXPECT_EQ(f.shared->height, 2u);
  EXPECT_EQ(f.shared->row_pitch, 8u);
  ASSERT_EQ(f.shared->data.size(), 60u) << "the buffer never shrinks";
  EXPECT_EQ(std::vector<std::uint8_t>(f.shared->data.begin(), f.shared->data.begin() + 16),
            std::vector<std::uint8_t>(16, 0x22));
  EXPECT_EQ(f.shared->data[16], 0x11) << "bytes behind the frame are left over";
  EXPECT_EQ(f.control.stops, 0);
}

TEST(ShareFrameHandler, FramesWithoutSizeAreIgnoredAndRefusedFramesStoreNothing) {
  Fixture f;
  TestFrame no_width(0, 5, 0, 0);
  TestFrame no_height(5, 0, 20, 0);
  EXPECT_TRUE(f.deliver(no_width).ok());
  EXPECT_TRUE(f.deliver(no_height).ok());
  // The size is checked before mapping, so an empty frame costs no map and is no error.
  EXPECT_EQ(no_width.maps + no_height.maps, 0);

  TestFrame unmappable(4, 4, 16, 0);
  unmappable.map_error = "DirectX error: device removed";
  Result<void> r = f.deliver(unmappable);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DirectX error: device removed");

  TestFrame wide_colour(4, 4, 32, 0, PixelFormat::Rgba16F);
  r = f.deliver(wide_colour);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unsupported color format: R16G16B16A16Float");

  std::lock_guard guard(f.shared->lock);
  // Neither the empty nor the refused frames raised seq, so a reader that watches it sees no new
  // picture.
  EXPECT_EQ(f.shared->seq, 0u);
  EXPECT_TRUE(f.shared->data.empty());
  EXPECT_EQ(f.shared->width, 0u);
}

TEST(ShareFrameHandler, StatisticsLineAtMostOnceASecondWithTheAverageSinceCreation) {
  LogLines log;
  Fixture f;
  TestFrame frame(8, 2, 32, 0);
  TestFrame resized(6, 3, 24, 0);
  // Frames at 0.25 s steps; the size of the frame that writes the line is the one shown.
  for (int i = 1; i <= 6; ++i) {
    f.clock.set_elapsed(i * 250ms);
    ASSERT_TRUE(f.deliver(i <= 4 ? frame : resized).ok());
  }
  f.clock.set_elapsed(2500ms);
  // A line would be due at 2.5 s, but a frame without size returns before the statistics.
  TestFrame empty(0, 0, 0, 0);
  ASSERT_TRUE(f.deliver(empty).ok());  // not counted, writes nothing
  f.clock.set_elapsed(3000ms);
  // The seventh counted frame, at 3.0 s: 7 / 3.0 gives 2.3, the average since creation and not
  // since the last line.
  ASSERT_TRUE(f.deliver(resized).ok());

  EXPECT_EQ(log.all(), (std::vector<std::string>{
                           "info [native_capture] frames: 4 | fps: 4.0 | source: 8x2",
                           "info [native_capture] frames: 7 | fps: 2.3 | source: 6x3",
                       }));
}

}  // namespace
}  // namespace kavro::native_capture
