/*
 * Drives a MicrophoneSource against a scripted device library, so that device lookup, sample
 * conversion, priming, failures and restarts can be checked without audio hardware. A test
 * arranges the script, constructs the source on it and gives start() the producer half of a sample
 * ring. Buffers delivered through the library then travel through the source into that ring, and
 * the test pops them from the consumer half. The announced format is settled at construction while
 * start() looks the device up again, so the moment at which a test alters the script decides which
 * of the two sees the change.
 */
#include "wavecord/microphone.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "fake_env.hpp"
#include "scripted_audio_input.hpp"
#include "wavecord/testing/non_finite.hpp"

namespace wavecord {
namespace {

using testing::FailingSpawnEnv;
using testing::ScriptedAudioInput;
using testing::ScriptedDeviceSpec;

using wavecord::test_support::kInf;
using wavecord::test_support::kNaN;

InputConfig config(InputSampleFormat format, std::uint32_t rate, std::uint16_t channels) {
  return {format, rate, channels};
}

// Takes what the ring holds with a single pop. The samples are consumed, so a later drain returns
// only what was written in between.
std::vector<float> drain(SampleConsumer& consumer) {
  std::vector<float> out(SAMPLE_RING_CAPACITY);
  // pop reports how many samples it stored; the cut removes the unused zeros behind them, which
  // would otherwise count as captured silence.
  out.resize(consumer.pop(out));
  return out;
}

// Equal sample for sample, NaN matching NaN.
void expect_samples(const std::vector<float>& got, const std::vector<float>& want) {
  // A length mismatch leaves this helper here, which keeps the loop below from reading past the
  // end of got. It does not end the calling test.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN is unequal even to itself, so EXPECT_EQ would fail on a sample that came through
    // correctly.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "sample " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << "sample " << i;
    }
  }
}

// One default device; tests adjust the script before making the source.
struct MicRig {
  MicRig() {
    library.devices = {{"Built-in", config(InputSampleFormat::F32, 44100, 2), 1}};
    library.default_index = 0;
  }
  // Sources keep following later changes to this script, so it has to outlive them. Tests declare
  // the rig before the source, and reverse destruction order does the rest.
  ScriptedAudioInput library;
};

struct ConversionCase {
  const char* name;
  InputSampleFormat format;
  // 64 bits wide so that one list type covers the full ranges of signed 16, signed 32 and unsigned
  // 16 bit samples.
  std::vector<std::int64_t> raw;
  // The result of converting raw once, in the same order.
  std::vector<float> want;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ConvertsEachSampleInSinglePrecision) {
  const ConversionCase& c = GetParam();
  MicRig rig;
  // With one channel each raw value is a whole frame, so a list of five is a valid buffer.
  rig.library.devices[0].config = config(c.format, 16000, 1);
  MicrophoneSource source(std::nullopt, rig.library);
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  ASSERT_TRUE(source.start(std::move(producer)).ok());
  // The stream is opened in the device's own format, which leaves the conversion to float to the
  // source.
  ASSERT_EQ(rig.library.last_request->format, c.format);

  std::vector<std::int16_t> i16;
  std::vector<std::int32_t> i32;
  std::vector<std::uint16_t> u16;
  // All three vectors are filled, but only the one matching the format is handed over. Values that
  // do not fit the others do no harm: 65535 wraps to -1 in i16, which the U16 case never delivers.
  for (std::int64_t x : c.raw) {
    i16.push_back(static_cast<std::int16_t>(x));
    i32.push_back(static_cast<std::int32_t>(x));
    u16.push_back(static_cast<std::uint16_t>(x));
  }
  InputBuffer buffer;
  if (c.format == InputSampleFormat::I16) buffer.i16 = i16;
  if (c.format == InputSampleFormat::I32) buffer.i32 = i32;
  if (c.format == InputSampleFormat::U16) buffer.u16 = u16;
  // No expected value exceeds 1.0 in magnitude, so this first buffer already satisfies priming and
  // none of its samples are dropped.
  ASSERT_TRUE(rig.library.deliver(buffer));
  // A second, longer buffer reuses and grows the conversion buffer without mixing the two.
  std::vector<std::int64_t> twice = c.raw;
  twice.insert(twice.end(), c.raw.begin(), c.raw.end());
  i16.insert(i16.end(), i16.begin(), i16.end());
  i32.insert(i32.end(), i32.begin(), i32.end());
  u16.insert(u16.end(), u16.begin(), u16.end());
  // The buffer is filled again because the vector has changed since the first delivery.
  if (c.format == InputSampleFormat::I16) buffer.i16 = i16;
  if (c.format == InputSampleFormat::I32) buffer.i32 = i32;
  if (c.format == InputSampleFormat::U16) buffer.u16 = u16;
  ASSERT_TRUE(rig.library.deliver(buffer));

  std::vector<float> want = c.want;
  // One copy of want stands for the first buffer and two for the doubled one, so five raw values
  // must yield fifteen samples.
  for (int round = 0; round < 2; ++round) want.insert(want.end(), c.want.begin(), c.want.end());
  expect_samples(drain(consumer), want);
  source.stop();
}

// Full scale is the magnitude of the most negative value, so I16 reaches -1.0 but stops at
// 32767/32768. U16 is centred on 32768 first: 1 gives -32767/32768 and 32769 gives 2^-15. For I32
// the divisor is 2^31, so 256 becomes 2^-23 and -65536 becomes -2^-15.
INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(ConversionCase{"I16",
                                     InputSampleFormat::I16,
                                     {-32768, 32767, 0, 1, -1},
                                     {-1.0f, 32767.0f / 32768.0f, 0.0f, 0x1p-15f, -0x1p-15f}},
                      // 2^31 - 1 becomes 2^31 in single precision before the scaling: exactly 1.0.
                      ConversionCase{"I32",
                                     InputSampleFormat::I32,
                                     {std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), 0, 256, -65536},
                                     {-1.0f, 1.0f, 0.0f, 0x1p-23f, -0x1p-15f}},
                      ConversionCase{
                          "U16",
                          InputSampleFormat::U16,
                          {0, 32768, 65535, 1, 32769},
                          {-1.0f, 0.0f, 32767.0f / 32768.0f, -32767.0f / 32768.0f, 0x1p-15f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrimingCase {
  const char* name;
  std::vector<std::vector<float>> buffers;
  // What the ring must hold after all buffers, joined without boundaries; dropped buffers leave no
  // gap or zeros.
  std::vector<float> written;
};

class Priming : public ::testing::TestWithParam<PrimingCase> {};

TEST_P(Priming, DropsLoudBuffersUntilTheFirstAcceptableOne) {
  MicRig rig;
  MicrophoneSource source(std::nullopt, rig.library);
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  ASSERT_TRUE(source.start(std::move(producer)).ok());
  for (const auto& buffer : GetParam().buffers) ASSERT_TRUE(rig.library.deliver_f32(buffer));
  expect_samples(drain(consumer), GetParam().written);
}

// The limit is a peak magnitude of 1.001, inclusive, and a buffer is kept or dropped whole. In the
// first case 1.5 and -2.0 are over it, 1.001 is accepted and primes, and then even 7.0 passes. In
// JustAbove1001 the harmless 0.2 is lost together with 1.0011. NaN is ignored when the peak is
// taken, so {NaN, 0.5} peaks at 0.5 and primes. An empty buffer has nothing loud in it and primes
// too, which lets the following 3.0 through.
INSTANTIATE_TEST_SUITE_P(
    Buffers, Priming,
    ::testing::Values(
        // Once primed, nothing is examined, clipped or scaled any more.
        PrimingCase{"LoudUntilExactly1001",
                    {{1.5f, 0.0f}, {-2.0f}, {1.001f, -0.5f}, {7.0f, kInf, kNaN}},
                    {1.001f, -0.5f, 7.0f, kInf, kNaN}},
        PrimingCase{"JustAbove1001", {{0.2f, 1.0011f}, {0.25f}}, {0.25f}},
        PrimingCase{"InfinityIsLoud", {{-kInf}, {0.1f}}, {0.1f}},
        PrimingCase{"NaNDoesNotRaiseThePeak", {{kNaN, 0.5f}, {3.0f}}, {kNaN, 0.5f, 3.0f}},
        PrimingCase{"EmptyBufferPrimes", {{}, {3.0f}}, {3.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookupCase {
  const char* name;
  // No value asks for the default device; an empty string is a name like any other.
  std::optional<std::string> wanted;
  int device_id;  // -1: device not found
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

// Each device has its own configuration, so the native format shows which one construction
// found, and the built stream which one start found.
TEST_P(Lookup, FindsTheFirstDeviceOfExactlyThatName) {
  const LookupCase& c = GetParam();
  ScriptedAudioInput library;
  library.devices = {
      {std::nullopt, config(InputSampleFormat::F32, 8000, 1), 1},  // name cannot be read
      {"USB Mic", config(InputSampleFormat::F32, 16000, 1), 2},
      {"usb mic", config(InputSampleFormat::F32, 24000, 1), 3},
      {"USB Mic ", config(InputSampleFormat::F32, 32000, 2), 4},
      {"Твин", config(InputSampleFormat::I16, 44100, 2), 5},
      {"Твин", config(InputSampleFormat::I16, 96000, 2), 6},
  };
  // Zero-based, so the default is the second twin, id 6. Asking for that name must give id 5
  // instead, which tells lookup by name apart from lookup of the default.
  library.default_index = 5;
  MicrophoneSource source(c.wanted, library);
  auto [producer, consumer] = sample_ring(16);
  const Status started = source.start(std::move(producer));

  // A failed lookup still leaves a usable announced format, 48000 Hz mono, and start() gives up
  // before any stream is built.
  if (c.device_id < 0) {
    EXPECT_EQ(source.native_format(), (AudioFormat{48000, 1}));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), CaptureError::device_not_found());
    EXPECT_EQ(library.build_count(), 0);
    return;
  }
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  EXPECT_EQ(library.built_device_id, c.device_id);
  // Ids run from 1 in list order, so id 5 is the entry at index 4. A new device in the list must
  // keep to this.
  const InputConfig& want = *library.devices[c.device_id - 1].config;
  EXPECT_EQ(source.native_format(), (AudioFormat{want.sample_rate, want.channels}));
}

INSTANTIATE_TEST_SUITE_P(Names, Lookup,
                         ::testing::Values(LookupCase{"Exact", "USB Mic", 2},
                                           LookupCase{"CaseMatters", "usb mic", 3},
                                           LookupCase{"OtherCase", "USB MIC", -1},
                                           LookupCase{"TrailingBlankMatters", "USB Mic ", 4},
                                           LookupCase{"NoTrimming", " USB Mic", -1},
                                           LookupCase{"FirstOfTwins", "Твин", 5},
                                           LookupCase{"EmptyIsNotTheDefault", "", -1},
                                           LookupCase{"Default", std::nullopt, 6},
                                           LookupCase{"Unknown", "Line In", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default here is the 44100 Hz stereo device, so a source that took the empty name for "no
// name" would announce that format and build on id 1.
TEST(MicrophoneSource, EmptyNameMatchesOnlyAnEmptyName) {
  ScriptedAudioInput library;
  library.devices = {{"Mic", config(InputSampleFormat::F32, 44100, 2), 1},
                     {"", config(InputSampleFormat::F32, 22050, 1), 2}};
  library.default_index = 0;
  MicrophoneSource source(std::string(), library);
  EXPECT_EQ(source.native_format(), (AudioFormat{22050, 1}));
  auto [producer, consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(producer)).ok());
  EXPECT_EQ(library.built_device_id, 2);
}

TEST(MicrophoneSource, NoDeviceMeansFallbackFormatAndDeviceNotFound) {
  struct Case {
    const char* name;
    std::optional<std::string> wanted;
    bool enumeration_fails;
  };
  for (const Case& c :
       {Case{"no default device", std::nullopt, false}, Case{"enumeration fails", "Mic", true}}) {
    SCOPED_TRACE(c.name);
    ScriptedAudioInput library;
    // The device exists in both cases. In the first nothing marks it as the default, and in the
    // second it has the wanted name but the list cannot be read.
    library.devices = {{"Mic", config(InputSampleFormat::F32, 44100, 2), 1}};
    library.enumeration_fails = c.enumeration_fails;
    MicrophoneSource source(c.wanted, library);
    EXPECT_EQ(source.native_format(), (AudioFormat{48000, 1}));
    auto [producer, consumer] = sample_ring(16);
    const Status started = source.start(std::move(producer));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), CaptureError::device_not_found());
  }
}

TEST(MicrophoneSource, DevicePluggedInAfterConstructionIsFoundAtStart) {
  ScriptedAudioInput library;
  MicrophoneSource source("Headset", library);
  auto [p1, c1] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(p1)).error(), CaptureError::device_not_found());

  {
    // The source's own thread reads the device list too, so it is replaced under the library's
    // lock.
    std::lock_guard guard(library.lock);
    library.devices = {{"Headset", config(InputSampleFormat::I16, 44100, 2), 1}};
  }
  // The first producer was moved into the failed start, so each attempt needs a ring of its own.
  auto [p2, c2] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(p2)).ok());
  // The stream follows the configuration read now; the announced format stays the old one.
  EXPECT_EQ(library.last_request->sample_rate, 44100u);
  EXPECT_EQ(library.last_request->channels, 2);
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 1}));
}

TEST(MicrophoneSource, UnreadableConfigurationFailsStartOnly) {
  ScriptedAudioInput library;
  // The device is present and is the default, but has no configuration to read. That is reported
  // just like a missing device.
  library.devices = {{"Mic", std::nullopt, 1}};
  library.default_index = 0;
  MicrophoneSource source(std::nullopt, library);
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 1}));
  auto [producer, consumer] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(producer)).error(), CaptureError::device_not_found());
}

TEST(MicrophoneSource, UnsupportedSampleFormatConstructsButFailsStart) {
  for (InputSampleFormat format :
       {InputSampleFormat::I24, InputSampleFormat::F64, InputSampleFormat::U8}) {
    const std::string name = input_sample_format_name(format);
    SCOPED_TRACE(name);
    ScriptedAudioInput library;
    library.devices = {{"Mic", config(format, 96000, 2), 1}};
    library.default_index = 0;
    MicrophoneSource source(std::nullopt, library);
    // The announced format holds only rate and channels, so a sample format that cannot be
    // captured does not show until start().
    EXPECT_EQ(source.native_format(), (AudioFormat{96000, 2}));
    auto [producer, consumer] = sample_ring(16);
    EXPECT_EQ(source.start(std::move(producer)).error(),
              CaptureError::backend("unsupported scripted sample format: " + name));
    // The format is refused before the library is asked for a stream.
    EXPECT_EQ(library.build_count(), 0);
  }
}

TEST(MicrophoneSource, BuildAndPlayFailuresCarryTheLibraryText) {
  MicRig rig;
  MicrophoneSource source(std::nullopt, rig.library);

  rig.library.build_error = "Invalid number of channels";
  auto [p1, c1] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(p1)).error(),
            CaptureError::backend("scripted_build: Invalid number of channels"));

  // An injected error stays until it is reset; left in place, it would fail the next start at the
  // build step and playing would never be reached.
  rig.library.build_error.reset();
  rig.library.play_error = "Device unavailable";
  auto [p2, c2] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(p2)).error(),
            CaptureError::backend("scripted play: Device unavailable"));
  EXPECT_EQ(rig.library.live(), 0);  // the stream that did not play is released

  // Nothing is left behind: the next start goes through from the beginning.
  rig.library.play_error.reset();
  auto [p3, c3] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(p3)).ok());
  // Failed attempts count as well: the refused build, the stream that was built but did not play,
  // and the one now running.
  EXPECT_EQ(rig.library.build_count(), 3);
}

TEST(MicrophoneSource, ThreadThatCannotBeMadeFailsStartAndCanBeRetried) {
  MicRig rig;
  // Only the first attempt to spawn a thread of this role fails, so the second start on the same
  // source can succeed.
  FailingSpawnEnv env(kMicThreadRole, 1);
  MicrophoneSource source(std::nullopt, rig.library, env);
  auto [p1, c1] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(p1)).error(),
            CaptureError::backend("spawn scripted mic thread: " +
                                  std::error_code(EAGAIN, std::generic_category()).message()));
  auto [p2, c2] = sample_ring(16);
  EXPECT_TRUE(source.start(std::move(p2)).ok());
}

TEST(MicrophoneSource, ThreadEndingBeforeItReportsFailsStartInsteadOfHanging) {
  MicRig rig;
  MicrophoneSource source(std::nullopt, rig.library);
  // Set after construction, which does a device lookup of its own. The exception now ends the
  // microphone thread while start() is still waiting for its report.
  rig.library.throw_on_enumerate = true;
  auto [p1, c1] = sample_ring(16);
  EXPECT_EQ(source.start(std::move(p1)).error(),
            CaptureError::backend("scripted mic thread exited before reporting readiness"));

  rig.library.throw_on_enumerate = false;
  auto [p2, c2] = sample_ring(16);
  EXPECT_TRUE(source.start(std::move(p2)).ok());
}

TEST(MicrophoneSource, RunsOnItsOwnThreadUntilStop) {
  MicRig rig;
  MicrophoneSource source(std::nullopt, rig.library);
  auto [p1, c1] = sample_ring(64);
  ASSERT_TRUE(source.start(std::move(p1)).ok());
  EXPECT_EQ(rig.library.build_thread_role, "wavecord-mic");
  EXPECT_EQ(rig.library.last_request->format, InputSampleFormat::F32);
  EXPECT_EQ(rig.library.last_request->sample_rate, 44100u);
  EXPECT_EQ(rig.library.last_request->channels, 2);

  // A second start keeps the running stream and its ring; its own producer goes unused.
  auto [p2, c2] = sample_ring(64);
  // Starting a running source counts as success, not as an error.
  ASSERT_TRUE(source.start(std::move(p2)).ok());
  EXPECT_EQ(rig.library.build_count(), 1);
  // Run-time stream errors change nothing.
  ASSERT_TRUE(rig.library.report_error("overflow"));
  ASSERT_TRUE(rig.library.deliver_f32({0.5f, -0.5f}));
  expect_samples(drain(c1), {0.5f, -0.5f});
  EXPECT_TRUE(drain(c2).empty());

  source.stop();
  EXPECT_EQ(rig.library.live(), 0);  // released (and its stream thread waited for) by stop
  source.stop();                     // twice is harmless

  // A new start builds everything anew, priming included.
  auto [p3, c3] = sample_ring(64);
  ASSERT_TRUE(source.start(std::move(p3)).ok());
  EXPECT_EQ(rig.library.build_count(), 2);
  // 2.0 would pass on a primed stream. It is dropped here, so the earlier stream's priming was not
  // carried over.
  ASSERT_TRUE(rig.library.deliver_f32({2.0f}));
  ASSERT_TRUE(rig.library.deliver_f32({0.75f}));
  expect_samples(drain(c3), {0.75f});
}

TEST(MicrophoneSource, StopBeforeAnyStartOnlySetsTheFlag) {
  MicRig rig;
  MicrophoneSource source(std::nullopt, rig.library);
  // No thread exists yet, so this only leaves the stop request set. The following start has to
  // clear it, or its new thread would end at once.
  source.stop();
  auto [producer, consumer] = sample_ring(64);
  ASSERT_TRUE(source.start(std::move(producer)).ok());
  ASSERT_TRUE(rig.library.deliver_f32({0.125f}));
  expect_samples(drain(consumer), {0.125f});
  EXPECT_EQ(rig.library.live(), 1);  // the thread did not take the old flag as a stop
}

TEST(MicrophoneSource, DestructionStopsARunningSource) {
  MicRig rig;
  {
    MicrophoneSource source(std::nullopt, rig.library);
    // Declared after the source and so destroyed before it: the consumer half is already gone when
    // the source's destructor stops the capture.
    auto [producer, consumer] = sample_ring(16);
    ASSERT_TRUE(source.start(std::move(producer)).ok());
    EXPECT_EQ(rig.library.live(), 1);
  }
  // Checked straight after the scope ends, so the destructor itself must have waited until the
  // stream was released.
  EXPECT_EQ(rig.library.live(), 0);
}

}  // namespace
}  // namespace wavecord
