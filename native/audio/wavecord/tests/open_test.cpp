/*
 * Checks what opening a capture stream accepts, refuses and asks of its platform, before any audio
 * flows. A table of configurations goes through open_capture_stream and is compared with exact
 * error text. Scripted platforms then show which sources each kind requests, and that a source
 * without a usable format is let go without being started. The last tests use the default
 * platform, where a missing device shows up in start(), not at open.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scripted_source.hpp"
#include "wavecord/stream.hpp"
#include "wavecord/testing/non_finite.hpp"

namespace wavecord {
namespace {

using testing::ScriptedPlatform;
using testing::SourceScript;

using wavecord::test_support::kInf;
using wavecord::test_support::kNaN;

// A configuration that opens as it stands, so a refusal in the table below comes from the fields a
// case changed. System loopback needs no target_pid, and its mix gains are not checked.
CaptureStreamConfig loopback() {
  CaptureStreamConfig c;
  c.kind = SourceKind::SystemLoopback;
  c.exclude_own_process = true;
  return c;
}

TEST(OpenCaptureStream, RequestChecks) {
  struct Case {
    const char* name;
    CaptureStreamConfig config;
    const char* error;  // display text, or nullptr when the open must succeed
  };
  // Each call changes a fresh copy of the baseline, so no case sees another's edits.
  auto with = [](auto change) {
    CaptureStreamConfig c = loopback();
    change(c);
    return c;
  };
  // Cases with two bad fields pin the order of the checks: channels 0 with rate 1 must report the
  // channels, and a missing target_pid is reported ahead of ring capacity 0. The rate limits are
  // inclusive, so 4000 passes and 3999 fails. Gain -0.0 passes because it compares equal to 0.0,
  // while -0.000001 is refused.
  const Case cases[] = {
      {"channels 0 before a bad rate", with([](auto& c) { c.channels = 0, c.sample_rate = 1; }),
       "unsupported output format: output channels must be 1 or 2, got 0"},
      {"channels 3", with([](auto& c) { c.channels = 3; }),
       "unsupported output format: output channels must be 1 or 2, got 3"},
      {"rate 4000", with([](auto& c) { c.sample_rate = 4000; }), nullptr},
      {"rate 384000", with([](auto& c) { c.sample_rate = 384000; }), nullptr},
      {"rate 3999", with([](auto& c) { c.sample_rate = 3999; }),
       "unsupported output format: output sample_rate 3999 Hz out of supported range "
       "4000..=384000"},
      {"rate 384001", with([](auto& c) { c.sample_rate = 384001; }),
       "unsupported output format: output sample_rate 384001 Hz out of supported range "
       "4000..=384000"},
      {"mono", with([](auto& c) { c.channels = 1; }), nullptr},
      {"gain -0.0", with([](auto& c) { c.gain = -0.0f; }), nullptr},
      {"gain NaN", with([](auto& c) { c.gain = kNaN; }),
       "invalid argument: gain must be finite and >= 0.0, got NaN"},
      {"gain inf", with([](auto& c) { c.gain = kInf; }),
       "invalid argument: gain must be finite and >= 0.0, got inf"},
      {"gain -inf", with([](auto& c) { c.gain = -kInf; }),
       "invalid argument: gain must be finite and >= 0.0, got -inf"},
      {"gain -0.000001", with([](auto& c) { c.gain = -0.000001f; }),
       "invalid argument: gain must be finite and >= 0.0, got -0.000001"},
      {"gain 2.5", with([](auto& c) { c.gain = 2.5f; }), nullptr},
      {"ring 0", with([](auto& c) { c.ring_capacity_chunks = 0; }),
       "invalid argument: ring_capacity_chunks must be > 0"},
      {"ring 1", with([](auto& c) { c.ring_capacity_chunks = 1; }), nullptr},
      {"chunk_ms 0", with([](auto& c) { c.chunk_ms = 0; }), nullptr},
      {"process loopback without target_pid",
       with([](auto& c) { c.kind = SourceKind::ProcessLoopback, c.ring_capacity_chunks = 0; }),
       "invalid argument: ProcessLoopback には target_pid が必要"},
      {"process loopback with any target_pid",
       with([](auto& c) { c.kind = SourceKind::ProcessLoopback, c.target_pid = 0; }), nullptr},
      {"mix with a bad system gain", with([](auto& c) {
         // The microphone gain is valid here, so the error can only come from the system gain.
         c.kind = SourceKind::Mix, c.mix_mic_gain = 0.5f, c.mix_system_gain = kNaN;
       }),
       "invalid argument: mix_system_gain must be finite and >= 0.0, got NaN"},
      {"mix checks the microphone gain first", with([](auto& c) {
         // Both gains are bad; the expected text names the first one checked.
         c.kind = SourceKind::Mix, c.mix_mic_gain = -1.0f, c.mix_system_gain = kNaN;
       }),
       "invalid argument: mix_mic_gain must be finite and >= 0.0, got -1"},
      {"mix gains are not checked for other kinds",
       with([](auto& c) { c.mix_mic_gain = kNaN, c.mix_system_gain = -kInf; }), nullptr},
      {"microphone", with([](auto& c) { c.kind = SourceKind::Microphone; }), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No options are passed, so the default platform is used. An accepted stream is dropped at the
    // end of the round without being started.
    auto stream = open_capture_stream(c.config);
    if (c.error == nullptr) {
      EXPECT_TRUE(stream.ok()) << stream.error().to_string();
    } else {
      // ASSERT leaves the whole test here, because there would be no error to read from a stream
      // that opened.
      ASSERT_FALSE(stream.ok());
      EXPECT_EQ(stream.error().to_string(), c.error);
    }
  }
}

TEST(OpenCaptureStream, SourceWithoutAFormatIsRefusedAndReleased) {
  // One zero at a time, so that checking only the rate or only the channels would not pass.
  for (AudioFormat format : {AudioFormat{0, 2}, AudioFormat{48000, 0}}) {
    auto script = std::make_shared<SourceScript>();
    script->format = format;
    ScriptedPlatform platform(script);
    auto stream = open_capture_stream(loopback(), {.platform = &platform});
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().to_string(),
              "invalid argument: backend native_format must have non-zero rate and channels");
    // The scripted source calls stop() from its destructor, so a count of at least 1 shows that
    // the refused source was stopped. The count stays readable because this test shares ownership
    // of the script.
    EXPECT_GE(script->stops.load(), 1);  // released, which stops it
    EXPECT_EQ(script->starts.load(), 0);
  }
}

TEST(BuildCaptureSource, EachKindAsksThePlatformForItsSources) {
  struct Case {
    SourceKind kind;
    std::vector<std::string> calls;
  };
  CaptureStreamConfig config;
  // Three different device names show which field reaches which source: the single kinds use
  // device, while Mix takes mic_device and system_device. Fields a kind does not use stay set, and
  // must not appear in its call.
  config.device = "Speakers";
  config.mic_device = "USB mic";
  config.system_device = "Headphones";
  config.target_pid = 4242;
  config.loopback_mode = 1;
  config.exclude_own_process = true;
  const Case cases[] = {
      {SourceKind::Microphone, {"microphone Speakers"}},
      {SourceKind::SystemLoopback, {"system Speakers exclude"}},
      {SourceKind::ProcessLoopback, {"process 4242 mode 1"}},
      {SourceKind::Mix, {"microphone USB mic", "system Headphones exclude"}},
  };
  for (const Case& c : cases) {
    // A new platform for each kind, so calls holds the notes of this round alone.
    auto script = std::make_shared<SourceScript>();
    ScriptedPlatform platform(script);
    config.kind = c.kind;
    auto source = build_capture_source(config, platform);
    ASSERT_TRUE(source.ok());
    // Comparing whole vectors also fixes the order for Mix: microphone first, then system.
    EXPECT_EQ(platform.calls, c.calls);
    EXPECT_EQ(script->starts.load(), 0);  // making a source opens nothing
  }
}

TEST(DefaultPlatform, SourcesExistButFindNoDeviceAtStart) {
#ifdef _WIN32
  // Windows builds have the real loopback sources; their Wine test checks what they answer.
  const SourceKind kinds[] = {SourceKind::Microphone};
#else
  const SourceKind kinds[] = {SourceKind::Microphone, SourceKind::SystemLoopback,
                              SourceKind::ProcessLoopback};
#endif
  for (SourceKind kind : kinds) {
    CaptureStreamConfig config = loopback();
    config.kind = kind;
    // Only process loopback needs this; without a target_pid that kind would be refused at open
    // and never reach start().
    config.target_pid = 1;
    // The microphone is real on Linux too (through PortAudio): ask for a device no machine has.
    if (kind == SourceKind::Microphone) config.device = "wavecord test: no such device";
    auto stream = open_capture_stream(config);
    ASSERT_TRUE(stream.ok());
    Status started = stream->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), "device not found");
    EXPECT_FALSE(stream->started());
    // A failed start must leave the stream without chunks, not just report an error.
    EXPECT_FALSE(stream->try_recv_chunk().has_value());
    stream->stop();  // stopping an open stream is fine
  }
}

#ifndef _WIN32
// The PortAudio module sits beside the program, not beside this test: without it the microphone
// refuses at start as in a build with no audio-input library, the default device too, each time.
TEST(DefaultPlatform, MicrophoneWithoutItsModuleFindsNoDevice) {
  // The second round opens a new stream in the same process, so it shows that the first failure
  // does not change the answer. The device is left unset to ask for the default one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CaptureStreamConfig config = loopback();
    config.kind = SourceKind::Microphone;
    auto stream = open_capture_stream(config);
    ASSERT_TRUE(stream.ok());
    Status started = stream->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), "device not found");
    stream->stop();
  }
}
#endif

}  // namespace
}  // namespace wavecord
