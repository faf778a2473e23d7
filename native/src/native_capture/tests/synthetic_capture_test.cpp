// The synthetic capture layer keeps the real layer's contract; the share and preview tests lean on
// it, so its stop and end rules are checked here once.

#include "synthetic_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kavro::native_capture::testing {
namespace {

// Each test scripts a SyntheticCapture, starts it through Fixture and checks what RecordingHandler
// stored on the capture thread. The stored frames and thread id have no lock of their own, so a
// test reads them only after wait_idle() saw the thread finish or the session's destruction joined
// it. Stop results are then read from the session, which reports how the capture ended.
struct Seen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t pitch = 0;
};

// Records every frame; fails or halts on the frame numbers it is told.
class RecordingHandler final : public FrameHandler {
 public:
  // Runs inside the handler factory, so the id stored is the capture thread's. Frame numbers start
  // at 1, so 0 for `fail_at` or `halt_at` never matches.
  RecordingHandler(std::shared_ptr<std::vector<Seen>> seen, std::thread::id* thread, int fail_at,
                   int halt_at)
      : seen_(std::move(seen)), thread_(thread), fail_at_(fail_at), halt_at_(halt_at) {
    *thread_ = std::this_thread::get_id();
  }
  Result<void> on_frame(CapturedFrame& frame, CaptureControl& control) override {
    const int n = static_cast<int>(seen_->size()) + 1;
    Seen s{frame.width(), frame.height(), {}, 0};
    auto mapped = frame.map();
    // A frame that cannot be mapped returns here, before it is recorded, and its error ends the
    // capture.
    if (!mapped.ok()) return make_error(mapped.error());
    s.pitch = mapped->row_pitch;
    // Copies whole rows, padding included, because the mapped bytes belong to a frame object that
    // is gone after this call.
    s.bytes.assign(mapped->data, mapped->data + std::size_t{mapped->row_pitch} * frame.height());
    seen_->push_back(std::move(s));
    if (n == fail_at_) return make_error("handler failed");
    if (n == halt_at_) control.stop();
    return {};
  }

 private:
  std::shared_ptr<std::vector<Seen>> seen_;
  std::thread::id* thread_;
  int fail_at_;
  int halt_at_;
};

// Handlers point into this object, so it must outlive the capture; a session declared after it is
// destroyed first and joins the thread.
struct Fixture {
  SyntheticCapture capture;
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
  std::thread::id handler_thread;

  Result<std::unique_ptr<CaptureSession>> start(int fail_at = 0, int halt_at = 0) {
    return capture.start(WindowTarget{7}, CaptureSettings{1000, false, PixelFormat::Bgra8},
                         [this, fail_at, halt_at] {
                           return std::make_unique<RecordingHandler>(seen, &handler_thread, fail_at,
                                                                     halt_at);
                         });
  }
};

CaptureScript frames(int n) {
  CaptureScript s;
  for (int i = 0; i < n; ++i)
    s.frames.push_back(SyntheticFrame::solid(2, 1, {std::uint8_t(i), 0, 0, 255}));
  return s;
}

TEST(SyntheticCapture, HandlerErrorEndsTheCaptureAndIsTheStopResultOnce) {
  Fixture f;
  f.capture.set_script(frames(5));
  auto session = f.start(/*fail_at=*/2);
  ASSERT_TRUE(session.ok());
  // Lets the capture end by itself: an earlier stop() could raise the halt flag before frame 2 and
  // answer success.
  ASSERT_TRUE(f.capture.wait_idle());
  EXPECT_EQ(f.seen->size(), 2u);  // nothing after the failing frame
  EXPECT_NE(f.handler_thread, std::this_thread::get_id());
  auto first = (*session)->stop();
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "handler failed");
  EXPECT_TRUE((*session)->stop().ok());
}

TEST(SyntheticCapture, HaltFlagEndsTheCaptureWithSuccess) {
  Fixture f;
  f.capture.set_script(frames(5));
  auto session = f.start(0, /*halt_at=*/1);
  ASSERT_TRUE(session.ok());
  ASSERT_TRUE(f.capture.wait_idle());
  EXPECT_EQ(f.seen->size(), 1u);
  EXPECT_TRUE((*session)->stop().ok());
}

TEST(SyntheticCapture, IdleCaptureStopsAndDestructionStops) {
  Fixture f;
  auto session = f.start();  // no frames: they never come
  ASSERT_TRUE(session.ok());
  // No wait is needed: the count goes up before the thread is created, and down before the join in
  // the destructor returns.
  EXPECT_EQ(f.capture.running(), 1);
  session->reset();
  EXPECT_EQ(f.capture.running(), 0);
  EXPECT_TRUE(f.seen->empty());

  CaptureScript failing;
  failing.stop_error = "stop failed";
  f.capture.set_script(failing);
  auto second = f.start();
  ASSERT_TRUE(second.ok());
  f.capture.push(SyntheticFrame::solid(1, 1, {1, 2, 3, 4}));
  // The count spans all captures of the layer; the first delivered nothing, so 1 means the pushed
  // frame.
  ASSERT_TRUE(f.capture.wait_delivered(1));
  EXPECT_EQ((*second)->stop().error(), "stop failed");

  failing.start_error = "no such window";
  f.capture.set_script(failing);
  auto third = f.start();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "no such window");
  // The refused start counts too, as the counter goes up before the script is looked at.
  EXPECT_EQ(f.capture.start_calls(), 3);
}

TEST(SyntheticCapture, MappedRowsCarryPitchPaddingAndColours) {
  Fixture f;
  CaptureScript s;
  // Two pixels take 8 bytes, so a pitch of 12 leaves 4 padding bytes per row and 24 bytes in all.
  s.frames.push_back(SyntheticFrame::solid(2, 2, {10, 20, 30, 255}, /*row_pitch=*/12));
  SyntheticFrame broken = SyntheticFrame::solid(1, 1, {0, 0, 0, 0});
  broken.map_error = "DirectX error: lost";
  s.frames.push_back(broken);
  f.capture.set_script(s);
  auto session = f.start();
  ASSERT_TRUE(session.ok());
  ASSERT_TRUE(f.capture.wait_idle());
  ASSERT_EQ(f.seen->size(), 1u);
  const Seen& a = (*f.seen)[0];
  EXPECT_EQ(a.pitch, 12u);
  const std::vector<std::uint8_t> row = {10, 20, 30, 255, 10, 20, 30, 255, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::vector<std::uint8_t>(a.bytes.begin(), a.bytes.begin() + 12), row);
  EXPECT_EQ(std::vector<std::uint8_t>(a.bytes.begin() + 12, a.bytes.end()), row);
  EXPECT_EQ((*session)->stop().error(), "DirectX error: lost");
}

}  // namespace
}  // namespace kavro::native_capture::testing
