// The microphone path for real: a known tone played into a PulseAudio null sink is captured from
// the sink's monitor through PortAudio (ALSA's "pulse" device), the microphone source, the
// stream's intake and the normaliser, and must come out at its own frequency. Needs a reachable
// PulseAudio server (scripts/tests/lib/pulse.sh starts a private one) and its client tools.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tone_check.hpp"
#include "wavecord/input/portaudio.hpp"
#include "wavecord/stream.hpp"

extern char** environ;

namespace wavecord {
namespace {

constexpr double kToneHz = 997.0;  // shares no factor with the rates on the way
constexpr double kToneAmplitude = 0.5;
constexpr std::uint32_t kToneRate = 48000;
constexpr int kToneSeconds = 30;  // longer than the test can take; pacat is stopped after it
constexpr std::size_t kChunksToMeasure = 50;

bool pulse_reachable() { return std::system("pactl info >/dev/null 2>&1") == 0; }

// Standard output of a shell command, or nothing when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A null sink of the test's own, so the tone goes nowhere audible and the capture hears only it.
class NullSink {
 public:
  NullSink() : name_("wavecord_tone_" + std::to_string(getpid())) {
    module_ =
        run("pactl load-module module-null-sink sink_name=" + name_ + " rate=48000 channels=2");
  }
  ~NullSink() {
    if (module_) (void)std::system(("pactl unload-module " + *module_).c_str());
  }
  bool loaded() const { return module_.has_value(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<std::string> module_;
};

// pacat playing a raw tone file into the sink; stopped by its PID.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, const std::filesystem::path& file) {
    std::vector<std::string> args = {"pacat",          "--playback",
                                     "--raw",          "--device=" + sink,
                                     "--format=s16le", "--rate=" + std::to_string(kToneRate),
                                     "--channels=1",   file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~TonePlayer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::filesystem::path write_tone(const std::filesystem::path& dir) {
  std::vector<std::int16_t> samples(std::size_t{kToneRate} * kToneSeconds);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(i) / kToneRate;
    samples[i] = static_cast<std::int16_t>(std::lround(32767.0 * kToneAmplitude * std::sin(phase)));
  }
  const std::filesystem::path file = dir / "tone.s16le";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  return file;
}

struct TempDir {
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wavecord-tone.XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

TEST(PulseTone, MicrophoneChunksCarryTheToneFrequency) {
  if (!pulse_reachable()) {
    GTEST_SKIP() << "no PulseAudio server reachable (PULSE_SERVER unset or not answering); "
                    "scripts/tests/lib/pulse.sh starts a private one";
  }
  NullSink sink;
  ASSERT_TRUE(sink.loaded()) << "pactl load-module module-null-sink failed";
  // ALSA's "pulse" device records from the client's default source: the sink's monitor.
  ASSERT_EQ(setenv("PULSE_SOURCE", (sink.name() + ".monitor").c_str(), 1), 0);

  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  TonePlayer player(sink.name(), write_tone(dir.path));
  ASSERT_TRUE(player.running()) << "pacat could not be started";

  CaptureStreamConfig config;
  config.kind = SourceKind::Microphone;
  config.device = "pulse";
  config.sample_rate = 48000;
  config.channels = 2;
  config.ring_capacity_chunks = 500;
  auto opened = open_capture_stream(config);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  CaptureStream stream = std::move(opened).value();
  const Status started = stream.start();
  ASSERT_TRUE(started.ok()) << started.error().to_string();

  // Chunks wholly inside the tone (not the silence before it) have the tone's RMS.
  const double tone_rms = kToneAmplitude / std::numbers::sqrt2;
  std::vector<double> measured;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (measured.size() < kChunksToMeasure && std::chrono::steady_clock::now() < deadline) {
    while (auto chunk = stream.try_recv_chunk()) {
      ASSERT_EQ(chunk->frames, 960u);
      if (std::abs(chunk->rms - tone_rms) < 0.1 * tone_rms && chunk->peak < 0.6f) {
        measured.push_back(testing::zero_crossing_hz(*chunk, config.channels, config.sample_rate));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stream.stop();
  ASSERT_GE(measured.size(), kChunksToMeasure) << "too few chunks of the tone arrived";

  testing::expect_tone_frequency(measured, kToneHz);
}

// Enumeration works (and finds nothing to fail on) whether or not a server runs.
TEST(PortAudioInput, NamesItselfAndEnumerates) {
  const AudioInputLibrary& library = portaudio_input();
  EXPECT_EQ(library.short_name(), "portaudio");
  EXPECT_EQ(library.build_operation_name(), "Pa_OpenStream");
  auto devices = library.input_devices();
  ASSERT_TRUE(devices.has_value());
  for (const auto& device : *devices) {
    EXPECT_TRUE(device->name().has_value());
    if (auto config = device->default_input_config()) {
      EXPECT_EQ(config->format, InputSampleFormat::F32);
      EXPECT_GE(config->channels, 1);
      EXPECT_LE(config->channels, 2);
      EXPECT_GT(config->sample_rate, 0u);
    }
  }
}

}  // namespace
}  // namespace wavecord
