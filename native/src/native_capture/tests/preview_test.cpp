// The still preview: the size of the still, its pixels and encoding, and both commands over the
// scripted desktop and the synthetic capture layer.

#include "kavro/native_capture/preview.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "colours.hpp"
#include "fake_desktop.hpp"
#include "log_lines.hpp"
#include "recording_app.hpp"
#include "synthetic_capture.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;
using testing::Bgra;
using testing::CaptureScript;
using testing::FakeDesktop;
using testing::FakeMonitor;
using testing::FakeWindow;
using testing::kBlue;
using testing::kRed;
using testing::LogLines;
using testing::RecordingApp;
using testing::SyntheticCapture;
using testing::SyntheticFrame;
// Channels are in blue, green, red, alpha order.
constexpr Bgra kGreen{0, 200, 0, 255};

// Collects six bits per character and emits a byte whenever eight are ready. For "Zg==", Z is 25
// and g is 32, so acc is 25 * 64 + 32 = 1632 with 12 bits; shifting right by 4 gives 102, the
// letter f. The 4 bits left over are dropped at the first '='.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    // A character outside the alphabet discards everything decoded so far, so bad input looks the
    // same as empty input.
    if (v == std::string::npos) return {};
    // Old bits shift out at the top of the unsigned value, which is harmless because fewer than 14
    // low bits are ever still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// A decoded picture as tightly packed rows of three bytes per pixel, red first.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    // No bounds check: x and y must lie inside the picture. In a 320 wide still, (40, 90) starts
    // at byte (90 * 320 + 40) * 3 = 86520.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Reads the header first, because the pixel buffer can only be sized once width and height are
// known. The decompressor is destroyed on each path out, and a failure of either step gives
// std::nullopt.
std::optional<Decoded> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle d = tjInitDecompress();
  Decoded out;
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                          &colourspace) != 0) {
    tjDestroy(d);
    return std::nullopt;
  }
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // The 0 after the width is the row pitch and means rows without padding, which is what
  // Decoded::at assumes.
  const int failed = tjDecompress2(d, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0,
                                   out.height, TJPF_RGB, 0);
  tjDestroy(d);
  if (failed != 0) return std::nullopt;
  return out;
}

// Colours within JPEG's loss of a flat area.
void expect_near(std::array<int, 3> got, Bgra want, const std::string& where) {
  // The wanted colour is BGRA and the decoded one RGB, so blue and red swap places here.
  const std::array<int, 3> rgb{want[2], want[1], want[0]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(std::abs(got[static_cast<std::size_t>(i)] - rgb[static_cast<std::size_t>(i)]), 12)
        << where << " channel " << i;
  }
}

// ---- the still ----

TEST(PreviewStill, SizeIsAtMost320WideWithTheHeightInSinglePrecision) {
  struct Case {
    std::uint32_t w, h;
    PreviewSize want;
  };
  // The height is h * 320 / w, cut down rather than rounded: 768 * 320 / 1366 is 179.9 and gives
  // 179. For 368 x 575 exact arithmetic would give 500, so this row fails if the calculation moves
  // to double or integers. Sources no wider than 320 keep both sides.
  const Case cases[] = {
      {1920, 1080, {320, 180}}, {1366, 768, {320, 179}},
      {1280, 1024, {320, 256}}, {368, 575, {320, 499}},  // 499.99997 in single precision
      {3000, 5, {320, 1}},                               // never below one row
      {321, 2, {320, 1}},       {320, 200, {320, 200}},
      {100, 50, {100, 50}},     {1, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_size(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
}

TEST(PreviewStill, NearestNeighbourPicksTheSourcePixelsAndSkipsThePadding) {
  // 640 x 4, each column its own colour in red and green, rows in blue; 64 padding bytes a row.
  const std::uint32_t w = 640, h = 4, pitch = w * 4 + 64;
  // Padding is filled with 0x77 so that a reader that ignores the pitch picks up wrong colours
  // instead of zeros.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(pitch) * h, 0x77);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &bgra[y * pitch + 4 * x];
      p[0] = static_cast<std::uint8_t>(y * 50);
      // A column number up to 639 does not fit in one byte, so green holds the high part and red
      // the low part: column 300 is green 1, red 44.
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(x & 0xFF);
      p[3] = 255;
    }
  }
  const auto rgb = preview_rgb(bgra.data(), w, h, pitch);
  ASSERT_EQ(rgb.size(), 320u * 2 * 3);  // 320 x 2
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      // Each output pixel samples the centre of its 2 x 2 source block. Output (10, 1) reads
      // source column 21 and row 3, so red is 21, green 0 and blue 150.
      const std::uint32_t sx = 2 * x + 1, sy = 2 * y + 1;  // floor((x + 0.5) * 2)
      const std::uint8_t* px = &rgb[(y * 320 + x) * 3];
      ASSERT_EQ(px[0], sx & 0xFF) << x << "," << y;
      ASSERT_EQ(px[1], sx >> 8) << x << "," << y;
      ASSERT_EQ(px[2], sy * 50) << x << "," << y;
    }
  }

  // Not scaled: the same image with or without padding.
  std::vector<std::uint8_t> tight(3 * 2 * 4), padded(2 * 20, 0xAB);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(10 * i);
    for (int c = 0; c < 4; ++c) tight[i * 4 + c] = static_cast<std::uint8_t>(v + c);
    for (int c = 0; c < 4; ++c)
      padded[(i / 3) * 20 + (i % 3) * 4 + c] = static_cast<std::uint8_t>(v + c);
  }
  EXPECT_EQ(preview_rgb(tight.data(), 3, 2, 12), preview_rgb(padded.data(), 3, 2, 20));
  EXPECT_EQ(preview_rgb(tight.data(), 3, 2, 12)[0], 2) << "red is the third byte of BGRA";
}

TEST(PreviewStill, Base64IsStandardWithPadding) {
  // The inputs cover two, one and no padding characters. The last one splits into the values 62,
  // 63, 62, 63, which proves the alphabet ends in '+' and '/' and not in the URL-safe characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), out);
  }
}

// ---- commands over the doubles ----

struct PreviewFixture {
  // Gives the ids the tests use something to resolve to: monitor:1 is handle 0x10, monitor:2 has
  // zero size, and window:0xabc is the only window.
  PreviewFixture() {
    desktop.set_monitors(
        {FakeMonitor{0x10, "A", "A", 640, 360}, FakeMonitor{0x20, "B", "B", 0, 0}});
    desktop.set_windows({FakeWindow{0xabc, "Notes", "notes", 31, 200, 100}});
  }
  // The ten minute default keeps the first-frame time-out from firing in tests that are not about
  // it.
  PreviewDeps deps(std::chrono::milliseconds timeout = 10min) {
    return PreviewDeps{app, desktop, capture, timeout};
  }
  Result<void> start(const std::string& id, std::chrono::milliseconds timeout = 10min) {
    // Recorded before the start, because still() checks the event's sourceId against it. It
    // changes even when the start is refused.
    last_source_ = id;
    return start_native_preview(deps(timeout), state, id);
  }
  void script(std::vector<SyntheticFrame> frames) {
    CaptureScript s;
    s.frames = std::move(frames);
    capture.set_script(std::move(s));
  }
  // Takes preview_lock itself, so a test must not call it while holding that lock.
  bool stored() {
    std::lock_guard guard(state.preview_lock);
    return state.preview != nullptr;
  }
  // The still of the one event sent.
  std::optional<Decoded> still() {
    // Gives std::nullopt unless exactly one event was sent, with the right name, exactly two
    // payload fields, the last started source and data that decodes as a JPEG. Call it after the
    // capture is idle, or the event may not be there yet.
    auto events = app.events();
    if (events.size() != 1 || events[0].first != "native-screen-preview") return std::nullopt;
    const Json& payload = events[0].second;
    if (!payload.is_object() || payload.size() != 2) return std::nullopt;
    if (payload.value("sourceId", "") != last_source_) return std::nullopt;
    const auto jpeg = base64_decode(payload.at("data").get<std::string>());
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;  // SOI
    return decode_jpeg(jpeg);
  }

  // Members are destroyed in reverse order, so state goes first. A preview still stored in it is
  // released while the capture, the app and the log it may use are alive; keep state last.
  std::string last_source_;  // the still names the source it shows
  LogLines log;
  RecordingApp app;
  FakeDesktop desktop;
  SyntheticCapture capture;
  NativeCaptureState state;
};

TEST(NativePreview, FirstFrameWithASizeBecomesOneJpegStillAndTheCaptureEnds) {
  PreviewFixture f;
  SyntheticFrame empty;  // 0 x 0: skipped
  SyntheticFrame halves = SyntheticFrame::solid(640, 360, kRed, /*row_pitch=*/640 * 4 + 32);
  // The colour changes at source column 320, which is column 160 of the still. The checks at 40
  // and 280 stay far from that edge, where JPEG blurs the colours.
  halves.pixel = [](std::uint32_t x, std::uint32_t) { return x < 320 ? kRed : kBlue; };
  halves.padding = 0x00;
  // Solid green, so a still made from this frame instead of the previous one would fail the colour
  // checks.
  SyntheticFrame later = SyntheticFrame::solid(640, 360, kGreen);
  f.script({empty, halves, later});

  ASSERT_TRUE(f.start("monitor:1").ok());
  ASSERT_TRUE(f.capture.wait_idle()) << "the capture ends after the still";
  // The two are the empty frame and the halves.
  EXPECT_EQ(f.capture.delivered(), 2u) << "nothing after the frame that was taken";
  const auto starts = f.capture.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].target, CaptureTarget{MonitorTarget{0x10}});
  EXPECT_EQ(starts[0].settings.min_update_interval_us, 41'000u);
  EXPECT_FALSE(starts[0].settings.border_required);
  EXPECT_EQ(starts[0].settings.format, PixelFormat::Bgra8);

  auto still = f.still();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->width, 320);
  EXPECT_EQ(still->height, 180);
  expect_near(still->at(40, 90), kRed, "left");
  expect_near(still->at(280, 90), kBlue, "right");
  EXPECT_TRUE(f.stored()) << "a finished preview stays until it is stopped";

  ASSERT_TRUE(stop_native_preview(f.state).ok());
  EXPECT_FALSE(f.stored());
  // Compares the entire log, so any additional line at info level or above fails the test.
  EXPECT_EQ(f.log.all(), (std::vector<std::string>{
                             "info [native_capture] preview started for monitor:1",
                             "info [native_capture] preview stopped",
                         }));
}

TEST(NativePreview, NarrowSourcesKeepTheirSize) {
  PreviewFixture f;
  // 200 is below the 320 limit, so nothing is scaled.
  f.script({SyntheticFrame::solid(200, 100, kGreen)});
  ASSERT_TRUE(f.start("window:0xabc").ok());
  ASSERT_TRUE(f.capture.wait_idle());
  auto still = f.still();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->width, 200);
  EXPECT_EQ(still->height, 100);
  expect_near(still->at(100, 50), kGreen, "middle");
}

// The error is kept with the stored preview and comes out as the result of the stop. Each case
// queues a readable blue frame behind the bad one, and a delivered count of 1 shows that the
// capture did not go on to it.
TEST(NativePreview, AFrameThatCannotBeReadEndsTheCaptureWithItsErrorAndNoEvent) {
  struct Case {
    SyntheticFrame frame;
    std::string text;
  };
  SyntheticFrame unmappable = SyntheticFrame::solid(64, 64, kRed);
  unmappable.map_error = "DirectX error: the device was removed";
  SyntheticFrame wide = SyntheticFrame::solid(64, 64, kRed);
  wide.format = PixelFormat::Rgba16F;
  const Case cases[] = {
      {unmappable, "DirectX error: the device was removed"},
      {wide, "unsupported preview color format: R16G16B16A16Float"},
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    f.script({c.frame, SyntheticFrame::solid(64, 64, kBlue)});
    ASSERT_TRUE(f.start("monitor:1").ok());
    ASSERT_TRUE(f.capture.wait_idle());
    EXPECT_EQ(f.capture.delivered(), 1u);
    EXPECT_TRUE(f.app.events().empty());
    Result<void> stopped = stop_native_preview(f.state);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), c.text);
    EXPECT_FALSE(f.stored()) << "the slot is empty after a failed stop";
    EXPECT_EQ(f.log.starting("info [native_capture] preview stopped").size(), 0u);
  }
}

// A refused event does not count as a capture error: it is logged as a warning when it happens,
// and the later stop still succeeds.
TEST(NativePreview, AnEmitFailureIsLoggedAndTheCaptureStillEnds) {
  PreviewFixture f;
  f.app.refuse("application is shutting down");
  f.script({SyntheticFrame::solid(64, 64, kRed)});
  ASSERT_TRUE(f.start("monitor:1").ok());
  ASSERT_TRUE(f.capture.wait_idle());
  EXPECT_EQ(f.log.starting("warning"),
            std::vector<std::string>{
                "warning [native_capture] preview emit failed: application is shutting down"});
  EXPECT_TRUE(stop_native_preview(f.state).ok());
}

TEST(NativePreview, StartRefusalsAndTheirTexts) {
  struct Case {
    std::string id;
    std::function<void(PreviewFixture&)> setup;
    std::string text;
    // Whether the capture layer was asked to start. Only the last case gets that far, and its
    // start call is counted although it fails.
    bool capture_started;
  };
  const Case cases[] = {
      {"monitor:1",
       [](PreviewFixture& f) {
         // The flag is set without any share in the slot, so a share that is still starting is
         // enough to refuse a preview.
         std::lock_guard guard(f.state.screen_share_lock);
         f.state.share_starting = true;
       },
       "cannot preview while screen share is active", false},
      {"monitor:9", nullptr, "Failed to find the specified monitor.", false},
      {"monitor:2", nullptr, "capture source has zero size", false},
      {"monitor:1",
       [](PreviewFixture& f) { f.desktop.fail_sizes("Failed to get monitor information."); },
       "Failed to get monitor information.", false},
      {"monitor:1",
       [](PreviewFixture& f) {
         CaptureScript s;
         s.start_error = "Windows API error: the item cannot be captured (0x80070005)";
         f.capture.set_script(s);
       },
       "Windows API error: the item cannot be captured (0x80070005)", true},
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    // Cases with nullptr hold an empty std::function, and calling one would throw.
    if (c.setup) c.setup(f);
    Result<void> r = f.start(c.id);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(f.capture.start_calls(), c.capture_started ? 1 : 0) << c.text;
    EXPECT_FALSE(f.stored()) << c.text;
    // A refusal is reported through the result alone, without a log line.
    EXPECT_TRUE(f.log.all().empty()) << c.text;
  }
}

// Stands for a running share in the slot (its type is the session module's).
std::shared_ptr<ScreenShareSession> running_share() {
  // Only the address matters: the pointer must never be dereferenced, as no session lives there.
  // The deleter does nothing because the marker is static and was not allocated.
  static int marker = 0;
  return std::shared_ptr<ScreenShareSession>(reinterpret_cast<ScreenShareSession*>(&marker),
                                             [](ScreenShareSession*) {});
}

TEST(NativePreview, ARunningShareLeavesAStoredPreviewAlone) {
  PreviewFixture f;
  f.script({});  // frames never come
  ASSERT_TRUE(f.start("monitor:1").ok());
  {
    // The inner block releases the lock before start runs on this same thread.
    std::lock_guard guard(f.state.screen_share_lock);
    f.state.screen_share = running_share();
  }
  Result<void> r = f.start("monitor:1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot preview while screen share is active");
  EXPECT_TRUE(f.stored());
  EXPECT_EQ(f.capture.running(), 1);
  // No stop call shows that the share check comes before the step that replaces a stored preview.
  EXPECT_EQ(f.capture.stop_calls(), 0);
  // Declared after the fixture, so the lock is released before the state that owns the mutex is
  // destroyed.
  std::lock_guard guard(f.state.screen_share_lock);
  f.state.screen_share.reset();  // the stand-in is no share the state could stop
}

TEST(NativePreview, ASecondStartStopsTheFirstBeforeParsingEvenWhenItsIdIsBad) {
  PreviewFixture f;
  f.script({});
  ASSERT_TRUE(f.start("monitor:1").ok());
  // The fixture scripts a single window, so index 7 cannot resolve. The first preview is gone all
  // the same, and a refused start can therefore leave no preview at all.
  Result<void> r = f.start("window:7");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window index 7 is out of range");
  EXPECT_EQ(f.capture.stop_calls(), 1);
  EXPECT_EQ(f.capture.running(), 0);
  EXPECT_FALSE(f.stored());

  // A previous capture that ended with an error: its stop fails, which is only logged.
  SyntheticFrame unmappable = SyntheticFrame::solid(8, 8, kRed);
  unmappable.map_error = "DirectX error: lost";
  f.script({unmappable});
  ASSERT_TRUE(f.start("monitor:1").ok());
  // Waits until the frame error has ended the capture, so that the next start surely finds a
  // failed preview to stop.
  ASSERT_TRUE(f.capture.wait_idle());
  f.script({});
  ASSERT_TRUE(f.start("monitor:1").ok());
  EXPECT_EQ(f.log.starting("warning"),
            std::vector<std::string>{
                "warning [native_capture] failed to stop previous preview: DirectX error: lost"});
  EXPECT_TRUE(f.stored());
  EXPECT_EQ(f.capture.running(), 1);
}

TEST(NativePreview, StopWithoutAPreviewAnswersNullAndLogsNothing) {
  PreviewFixture f;
  // With an empty slot, both the command and the stop made before a share do nothing, and the
  // command still reports success.
  EXPECT_TRUE(stop_native_preview(f.state).ok());
  stop_preview_for_share(f.state);
  EXPECT_TRUE(f.log.all().empty());
}

TEST(NativePreview, StopsBeforeAShareAndOnReleaseLogTheirOwnTexts) {
  PreviewFixture f;
  CaptureScript failing_stop;
  // The scripted stop reports an error, yet running() is 0 after both paths: the failure is logged
  // and the preview is given up, not kept for another try.
  failing_stop.stop_error = "Windows API error: Close failed (0x8001010E)";
  f.capture.set_script(failing_stop);

  ASSERT_TRUE(f.start("monitor:1").ok());
  stop_preview_for_share(f.state);
  EXPECT_FALSE(f.stored());
  EXPECT_EQ(f.capture.running(), 0);

  ASSERT_TRUE(f.start("monitor:1").ok());
  {
    std::lock_guard guard(f.state.preview_lock);
    // Dropping the last reference stops the capture. With no caller to return the error to, it
    // goes to the log with a prefix of its own.
    f.state.preview.reset();  // released without an explicit stop
  }
  EXPECT_EQ(f.capture.running(), 0);
  EXPECT_EQ(f.log.starting("warning"),
            (std::vector<std::string>{
                "warning [native_capture] failed to stop preview before stream: Windows API "
                "error: Close failed (0x8001010E)",
                "warning [native_capture] preview stop error: Windows API error: Close failed "
                "(0x8001010E)",
            }));
}

TEST(NativePreview, APreviewWhoseFirstFrameNeverComesIsStoppedAfterTheTimeOut) {
  PreviewFixture f;
  f.script({});
  // No frame is scripted, so only the 20 ms time-out can end this capture, and wait_idle returns
  // once it has.
  ASSERT_TRUE(f.start("monitor:1", 20ms).ok());
  ASSERT_TRUE(f.capture.wait_idle()) << "the time-out stopped the capture";
  EXPECT_TRUE(f.stored()) << "it stays, finished, until the page stops it";
  ASSERT_TRUE(stop_native_preview(f.state).ok());
  // The explicit stop finds the capture already ended and does not stop it a second time, but it
  // still succeeds and logs its usual line.
  EXPECT_EQ(f.capture.stop_calls(), 1) << "stopped once, by the time-out";
  EXPECT_EQ(
      f.log.starting("warning"),
      std::vector<std::string>{
          "warning [native_capture] preview got no frame within 20 ms, stopping its capture"});
  EXPECT_EQ(f.log.starting("info [native_capture] preview stopped").size(), 1u);
}

// A share's start that begins while the preview's capture is starting must not end up running
// beside the preview.
TEST(NativePreview, AShareStartBegunDuringThePreviewsStartWins) {
  PreviewFixture f;
  CaptureScript s;
  // The hook takes screen_share_lock, so a start that held this lock while calling the capture
  // layer would deadlock here. The share state therefore has to be checked again after the capture
  // has started.
  s.before_start = [&] {
    std::lock_guard guard(f.state.screen_share_lock);
    f.state.share_starting = true;
  };
  f.capture.set_script(s);
  Result<void> r = f.start("monitor:1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot preview while screen share is active");
  EXPECT_FALSE(f.stored());
  // The capture that was started meanwhile must be stopped again and not merely left out of the
  // slot.
  EXPECT_EQ(f.capture.running(), 0);
}

}  // namespace
}  // namespace kavro::native_capture
