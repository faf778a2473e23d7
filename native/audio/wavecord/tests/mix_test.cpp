#include "wavecord/mix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_env.hpp"
#include "scripted_source.hpp"
#include "wavecord/stream.hpp"
#include "wavecord/testing/eventually.hpp"

namespace wavecord {
namespace {

using testing::FailingSpawnEnv;
using testing::ScriptedPlatform;
using testing::ScriptedSource;
using testing::SourceScript;
using testing::StartPlan;
using testing::VirtualTimeEnv;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1000 * kMs;

// A source without a thread: start keeps the producer, and the test writes through it.
class RingSource final : public CaptureSource {
 public:
  explicit RingSource(AudioFormat f) : format(f) {}
  AudioFormat native_format() const override { return format; }
  Status start(SampleProducer p) override {
    producer.emplace(std::move(p));
    return {};
  }
  void stop() noexcept override { producer.reset(); }

  void write(const std::vector<float>& samples) {
    ASSERT_EQ(producer->push(samples), samples.size());
  }

  AudioFormat format;
  std::optional<SampleProducer> producer;
};

std::vector<float> ramp(std::size_t count, std::size_t from = 0) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<float>(from + i) / 65536.0f;
  return v;
}

// A mixing worker over two ring sources, stepped by hand on virtual time.
struct MixRig {
  MixRig(float mic_gain, float system_gain, AudioFormat mic_format = {48000, 2},
         AudioFormat system_format = {48000, 2})
      : mic(mic_format), sys(system_format) {
    auto m = start_mix_child(mic, env);
    auto s = start_mix_child(sys, env);
    EXPECT_TRUE(m.ok() && s.ok());
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    worker.emplace(std::move(m).value(), std::move(s).value(), mic_gain, system_gain,
                   std::move(producer), env);
    output.emplace(std::move(consumer));
  }

  // Everything mixed since the last drain.
  std::vector<float> drain() {
    const std::uint64_t taken = output->pop(buffer);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken)};
  }

  VirtualTimeEnv env;
  RingSource mic;
  RingSource sys;
  std::optional<MixWorker> worker;
  std::optional<SampleConsumer> output;
  std::vector<float> buffer = std::vector<float>(SAMPLE_RING_CAPACITY);
};

TEST(MixPass, EqualSidesAt48kHzPassTheSystemUnchanged) {
  MixRig rig(2.0f, 1.0f);
  std::vector<float> expected;
  for (std::size_t pass = 0; pass < 20; ++pass) {  // 4 ratio updates
    const std::vector<float> system = ramp(1920, pass * 1920);
    rig.mic.write(std::vector<float>(1920, 0.125f));
    rig.sys.write(system);
    ASSERT_EQ(rig.worker->step(), MixWorker::Step::Mixed);
    for (float x : system) expected.push_back(2.0f * 0.125f + x);
  }
  EXPECT_EQ(rig.drain(), expected);
  EXPECT_EQ(rig.worker->ratio(), 1.0);
  EXPECT_EQ(rig.worker->position(), 0.0);
  EXPECT_EQ(rig.worker->backlog_average(), 0.0);
  EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);  // both sides used up
}

// Holds the microphone `difference` samples ahead of the system side after every pass, as a
// microphone whose device buffers more would, and follows the ratio.
std::vector<double> ratio_updates(double difference, std::size_t passes) {
  MixRig rig(1.0f, 1.0f);
  MixChild& m = rig.worker->microphone();
  MixChild& s = rig.worker->system();
  std::vector<double> ratios{rig.worker->ratio()};
  for (std::size_t pass = 0; pass < passes; ++pass) {
    s.pending.insert(s.pending.end(), 1920, 0.0f);
    m.pending.resize(s.pending.size() + static_cast<std::size_t>(difference), 0.0f);
    EXPECT_EQ(rig.worker->step(), MixWorker::Step::Mixed);
    if (rig.worker->ratio() != ratios.back()) ratios.push_back(rig.worker->ratio());
  }
  return ratios;
}

TEST(MixPass, BacklogDifferenceSteersTheRatioInBoundedSteps) {
  {
    SCOPED_TRACE("4800 samples ahead");
    const auto ratios = ratio_updates(4800, 1000);  // 200 updates
    ASSERT_GT(ratios.size(), 50u);
    // Down without overshoot; once there, it only trembles with the fraction of a frame the
    // system side keeps between passes.
    for (std::size_t i = 1; i < ratios.size(); ++i) {
      EXPECT_LE(ratios[i], ratios[i - 1] + 1e-8);
      EXPECT_LE(ratios[i - 1] - ratios[i], kMixRatioStep + 1e-15);
      EXPECT_GE(ratios[i], 0.999875 - 1e-7);
    }
    EXPECT_NEAR(ratios.back(), 1.0 - 4800 * 2.6041666666666667e-8, 1e-7);
    EXPECT_NEAR(ratios.back(), 0.999875, 1e-7);
  }
  {
    SCOPED_TRACE("48000 samples ahead asks for 0.99875");
    const auto ratios = ratio_updates(48000, 1000);
    ASSERT_GE(ratios.size(), 26u);
    for (std::size_t i = 1; i <= 25; ++i) EXPECT_NEAR(ratios[i - 1] - ratios[i], 2e-5, 1e-12);
    EXPECT_NEAR(ratios.back(), 0.9995, 1e-12);
  }
}

TEST(MixPass, SumsAreLimitedToFullScale) {
  struct Case {
    const char* name;
    float mic, system, mic_gain, system_gain;
    bool system_silent;  // mixed with zeros after 60 ms
    float expected;
  };
  const Case cases[] = {
      {"0.8 + 0.8", 0.8f, 0.8f, 1.0f, 1.0f, false, 1.0f},
      {"-0.8 - 0.8", -0.8f, -0.8f, 1.0f, 1.0f, false, -1.0f},
      {"gains apply before the limit", 0.5f, -0.25f, 2.0f, 2.0f, false, 0.5f},
      {"microphone alone", 0.8f, 0.0f, 2.0f, 1.0f, true, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRig rig(c.mic_gain, c.system_gain);
    rig.mic.write(std::vector<float>(1920, c.mic));
    if (c.system_silent) {
      rig.env.now = kMixSilenceNs;
    } else {
      rig.sys.write(std::vector<float>(1920, c.system));
    }
    ASSERT_EQ(rig.worker->step(), MixWorker::Step::Mixed);
    EXPECT_EQ(rig.drain(), std::vector<float>(1920, c.expected));
  }
}

TEST(MixPass, ASideSilentFor60msIsReplacedByZeros) {
  struct Case {
    const char* name;
    bool microphone_speaks;
    float expected;
  };
  for (const Case& c : {Case{"system silent", true, 0.25f * 0.5f},
                        Case{"microphone silent", false, 0.25f * 3.0f}}) {
    SCOPED_TRACE(c.name);
    MixRig rig(0.5f, 3.0f);
    rig.env.now = 1 * kMs;  // the sides started at 0
    (c.microphone_speaks ? rig.mic : rig.sys).write(std::vector<float>(3840, 0.25f));
    EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);  // waits for its partner
    rig.env.now = kMixSilenceNs - 1;
    EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);
    EXPECT_TRUE(rig.drain().empty());
    rig.env.now = kMixSilenceNs;
    EXPECT_EQ(rig.worker->step(), MixWorker::Step::Mixed);
    EXPECT_EQ(rig.drain(), std::vector<float>(3840, c.expected));
    EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);  // nothing left on either side
  }
}

TEST(MixPass, EachSideKeepsOnlyTheNewestHalfSecond) {
  MixRig rig(1.0f, 1.0f);
  rig.mic.write(ramp(40000));
  EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);
  rig.mic.write(ramp(20000, 40000));
  EXPECT_EQ(rig.worker->step(), MixWorker::Step::Idle);
  // 31 whole chunks (59520 samples) came out of the normaliser; the oldest 11520 are gone.
  const std::vector<float>& pending = rig.worker->microphone().pending;
  ASSERT_EQ(pending.size(), kMixPendingMax);
  EXPECT_EQ(pending.front(), ramp(1, 11520)[0]);
  EXPECT_EQ(pending.back(), ramp(1, 59519)[0]);
}

// A device writing 10 ms blocks of a constant on the virtual clock; `speed` above 1 makes its
// clock run fast. It writes nothing while stalled.
struct SimDevice {
  RingSource* source = nullptr;
  float value = 0.0f;
  double speed = 1.0;
  std::uint64_t stall_from = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t stall_to = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t blocks = 0;
  std::uint64_t frames_written = 0;
  std::vector<float> block;

  void run_until(std::uint64_t t) {
    const std::size_t frames = source->format.rate / 100;
    block.assign(frames * source->format.channels, value);
    for (;;) {
      const double due = static_cast<double>(blocks) * 10.0 * kMs / speed;
      if (due > static_cast<double>(t)) return;
      ++blocks;
      if (due >= static_cast<double>(stall_from) && due < static_cast<double>(stall_to)) continue;
      source->write(block);
      frames_written += frames;
    }
  }
};

// mix_loop on virtual time: the devices deliver and the output is read whenever the loop sleeps.
struct MixSim {
  MixSim(AudioFormat mic_format, AudioFormat system_format, float mic_value, float system_value)
      : rig(1.0f, 1.0f, mic_format, system_format) {
    mic.source = &rig.mic;
    mic.value = mic_value;
    sys.source = &rig.sys;
    sys.value = system_value;
  }

  // Runs until virtual time `end`; observe(now, output) sees each stretch of output with the
  // time at which the loop went to sleep after making it.
  void run(std::uint64_t end,
           const std::function<void(std::uint64_t, const std::vector<float>&)>& observe) {
    std::atomic<bool> stop{false};
    rig.env.on_sleep = [&](std::uint64_t ns) {
      const std::uint64_t now = rig.env.now.load();
      const std::vector<float> out = rig.drain();
      output_frames += out.size() / 2;
      observe(now, out);
      mic.run_until(now + ns);
      sys.run_until(now + ns);
      if (now + ns >= end) stop = true;
    };
    mic.run_until(rig.env.now);
    sys.run_until(rig.env.now);
    mix_loop(*rig.worker, stop, rig.env);
    rig.env.on_sleep = nullptr;
  }

  MixRig rig;
  SimDevice mic;
  SimDevice sys;
  std::uint64_t output_frames = 0;
};

TEST(MixLoop, StartUpWaitsUpTo60msForBothSides) {
  struct Case {
    const char* name;
    bool system_delivers;
    std::uint64_t first_output_ns;
    float value;
  };
  for (const Case& c : {Case{"microphone alone", false, kMixSilenceNs, 0.25f},
                        Case{"both", true, 10 * kMs, 0.75f}}) {
    SCOPED_TRACE(c.name);
    MixSim sim({48000, 2}, {48000, 2}, 0.25f, 0.5f);
    if (!c.system_delivers) sim.sys.stall_from = 0;
    std::optional<std::uint64_t> first;
    sim.run(200 * kMs, [&](std::uint64_t now, const std::vector<float>& out) {
      if (out.empty() || first) return;
      first = now;
      EXPECT_EQ(out, std::vector<float>(out.size(), c.value));
    });
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, c.first_output_ns);
  }
}

TEST(MixLoop, StopSetBeforeTheThreadRunsMixesNothing) {
  MixRig rig(1.0f, 1.0f);
  rig.mic.write(std::vector<float>(1920, 0.5f));
  rig.sys.write(std::vector<float>(1920, 0.5f));
  std::atomic<bool> stop{true};
  mix_loop(*rig.worker, stop, rig.env);
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.env.sleeps.empty());
}

// What a simulated run looked like.
struct RunStats {
  std::size_t mic_pending_max = 0;
  std::size_t system_pending_max = 0;
  double ratio_min = 2.0;
  double ratio_max = 0.0;
  std::uint64_t longest_gap_ns = 0;  // between two stretches of output
  std::uint64_t off_value = 0;       // samples unlike the expected value of their time
};

TEST(MixLoop, DriftBetweenA44k1AndA48kSideStaysBoundedForTenMinutes) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "one thread on virtual time, nothing for ThreadSanitizer to watch; ten "
                    "minutes of resampling under it outlast the test time-out";
  }
  // The system device's clock runs 0.01 % fast: it brings 4.8 frames a second more than the
  // microphone takes, 5760 samples of backlog in ten minutes if nothing steered against it.
  MixSim sim({48000, 2}, {44100, 2}, 0.25f, 0.5f);
  sim.sys.speed = 1.0001;
  RunStats stats;
  double ratio_sum = 0.0;  // over the second five minutes
  std::uint64_t ratio_samples = 0;
  std::uint64_t last_output = 0;
  sim.run(600 * kSecond, [&](std::uint64_t now, const std::vector<float>& out) {
    MixWorker& w = *sim.rig.worker;
    stats.mic_pending_max = std::max(stats.mic_pending_max, w.microphone().pending.size());
    stats.system_pending_max = std::max(stats.system_pending_max, w.system().pending.size());
    stats.ratio_min = std::min(stats.ratio_min, w.ratio());
    stats.ratio_max = std::max(stats.ratio_max, w.ratio());
    if (!out.empty()) {
      stats.longest_gap_ns = std::max(stats.longest_gap_ns, now - last_output);
      last_output = now;
    }
    if (now >= kSecond) {  // past the resampler's first filter length
      for (float x : out) stats.off_value += std::abs(x - 0.75f) > 1e-3f ? 1 : 0;
    }
    if (now >= 300 * kSecond) {
      ratio_sum += w.ratio();
      ++ratio_samples;
    }
  });

  // Every microphone frame came out, or still waits (pending, or short of a whole chunk in its
  // normaliser): nothing was dropped, and neither side was ever replaced by zeros.
  const std::uint64_t accounted =
      sim.output_frames + sim.rig.worker->microphone().pending.size() / 2;
  EXPECT_LE(accounted, sim.mic.frames_written);
  EXPECT_LT(sim.mic.frames_written - accounted, 960u);
  EXPECT_EQ(stats.off_value, 0u);
  EXPECT_LE(stats.longest_gap_ns, 40 * kMs);  // both sides come in 20 ms chunks

  // The system backlog stays below the 3840 samples whose ratio of 1.0001 matches the offset,
  // plus one chunk; the microphone never waits for more than its own chunk.
  EXPECT_LE(stats.mic_pending_max, 1920u);
  EXPECT_LT(stats.system_pending_max, 3840u + 1920u);
  // The ratio moves only towards the offset, never past it, and in the second half it takes
  // most of it away.
  EXPECT_GE(stats.ratio_min, 0.9999);
  EXPECT_LE(stats.ratio_max, 1.0001);
  ASSERT_GT(ratio_samples, 0u);
  const double ratio_mean = ratio_sum / static_cast<double>(ratio_samples);
  EXPECT_GT(ratio_mean, 1.00002);
  std::printf("pending max mic %zu system %zu ratio %.8f..%.8f mean %.8f gap %llu\n",
              stats.mic_pending_max, stats.system_pending_max, stats.ratio_min, stats.ratio_max,
              ratio_mean, static_cast<unsigned long long>(stats.longest_gap_ns));
}

TEST(MixLoop, AStalledSideIsFilledWithSilenceAndTheMixGoesOn) {
  struct Case {
    const char* name;
    bool system_stalls;
    float stalled_value;  // the other side alone
  };
  for (const Case& c :
       {Case{"system stalls", true, 0.25f}, Case{"microphone stalls", false, 0.5f}}) {
    SCOPED_TRACE(c.name);
    MixSim sim({48000, 2}, {44100, 2}, 0.25f, 0.5f);
    SimDevice& stalled = c.system_stalls ? sim.sys : sim.mic;
    stalled.stall_from = 2 * kSecond;
    stalled.stall_to = 3 * kSecond;
    RunStats stats;
    double ratio_at_stall = 0.0;
    double ratio_after_stall = 0.0;
    std::uint64_t last_output = 0;
    sim.run(5 * kSecond, [&](std::uint64_t now, const std::vector<float>& out) {
      MixWorker& w = *sim.rig.worker;
      stats.mic_pending_max = std::max(stats.mic_pending_max, w.microphone().pending.size());
      stats.system_pending_max = std::max(stats.system_pending_max, w.system().pending.size());
      if (!out.empty()) {
        stats.longest_gap_ns = std::max(stats.longest_gap_ns, now - last_output);
        last_output = now;
      }
      if (now == 2100 * kMs) ratio_at_stall = w.ratio();
      if (now == 2990 * kMs) ratio_after_stall = w.ratio();
      // Around the stall's edges the output is one or the other; in between it is known.
      float expected = 0.0f;
      if ((now >= kSecond && now < 2 * kSecond) || now >= 3200 * kMs) {
        expected = 0.75f;
      } else if (now >= 2100 * kMs && now < 3 * kSecond) {
        expected = c.stalled_value;
      } else {
        return;
      }
      for (float x : out) stats.off_value += std::abs(x - expected) > 1e-3f ? 1 : 0;
    });
    EXPECT_EQ(stats.off_value, 0u);
    // Output never waits longer than the 60 ms silence limit and one chunk.
    EXPECT_LE(stats.longest_gap_ns, kMixSilenceNs + 20 * kMs);
    EXPECT_LT(stats.mic_pending_max, 8000u);
    EXPECT_LT(stats.system_pending_max, 8000u);
    EXPECT_EQ(ratio_after_stall, ratio_at_stall);  // silence fill leaves the ratio alone
    if (c.system_stalls) {
      // The microphone is the clock: every frame it wrote came out or still waits.
      const std::uint64_t accounted =
          sim.output_frames + sim.rig.worker->microphone().pending.size() / 2;
      EXPECT_LE(accounted, sim.mic.frames_written);
      EXPECT_LT(sim.mic.frames_written - accounted, 960u);
    }
  }
}

// --- MixSource over scripted children with real threads ---------------------------------------

using wavecord::test_support::eventually;

// Waits until the ring has delivered a whole chunk of `value`.
bool mixes_to(SampleConsumer& output, float value) {
  std::vector<float> buffer(1920);
  return eventually([&] {
    const std::uint64_t got = output.pop(buffer);
    return got == buffer.size() && buffer == std::vector<float>(1920, value);
  });
}

struct SourceRig {
  explicit SourceRig(StreamEnv& env = StreamEnv::system())
      : source(std::make_unique<ScriptedSource>(mic), std::make_unique<ScriptedSource>(sys), 1.0f,
               2.0f, env) {}

  SampleConsumer start_ok() {
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    Status started = source.start(std::move(producer));
    EXPECT_TRUE(started.ok()) << started.error().to_string();
    return std::move(consumer);
  }

  std::shared_ptr<SourceScript> mic = std::make_shared<SourceScript>();
  std::shared_ptr<SourceScript> sys = std::make_shared<SourceScript>();
  MixSource source;
};

TEST(MixSource, MixesBothChildrenWithTheirGains) {
  SourceRig rig;
  rig.sys->set_format({44100, 1});
  SampleConsumer output = rig.start_ok();
  EXPECT_EQ(rig.source.native_format(), (AudioFormat{48000, 2}));
  // 0.25 from each side: 1.0 x 0.25 + 2.0 x 0.25 (0.25 or 0.5 alone).
  std::vector<float> buffer(1920);
  EXPECT_TRUE(eventually([&] {
    if (output.pop(buffer) != buffer.size()) return false;
    for (float x : buffer) {
      if (std::abs(x - 0.75f) > 1e-3f) return false;
    }
    return true;
  }));
  rig.source.stop();
  EXPECT_EQ(rig.mic->running.load(), 0);
  EXPECT_EQ(rig.sys->running.load(), 0);
}

TEST(MixSource, FailedStartsLeaveNeitherChildRunning) {
  const StartPlan fail{StartPlan::Outcome::Fail};
  const StartPlan throws{StartPlan::Outcome::Throw};
  struct Case {
    const char* name;
    std::function<void(SourceRig&)> arrange;
    const char* error;
    int system_starts;
  };
  const Case cases[] = {
      {"microphone without channels",
       [](SourceRig& r) {
         r.mic->set_format({48000, 0});
       },
       "invalid argument: mix child native_format must have non-zero rate and channels", 0},
      {"system without a rate",
       [](SourceRig& r) {
         r.sys->set_format({0, 2});
       },
       "invalid argument: mix child native_format must have non-zero rate and channels", 0},
      {"microphone start fails", [&](SourceRig& r) { r.mic->plans.push_back(fail); },
       "device not found", 0},
      {"system start fails", [&](SourceRig& r) { r.sys->plans.push_back(fail); },
       "device not found", 1},
      {"microphone start throws", [&](SourceRig& r) { r.mic->plans.push_back(throws); },
       "backend error: mix child panicked during start()", 0},
      {"system start throws", [&](SourceRig& r) { r.sys->plans.push_back(throws); },
       "backend error: mix child panicked during start()", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceRig rig;
    c.arrange(rig);
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    Status started = rig.source.start(std::move(producer));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), c.error);
    EXPECT_EQ(rig.sys->starts.load(), c.system_starts);
    EXPECT_EQ(rig.mic->running.load(), 0);
    EXPECT_EQ(rig.sys->running.load(), 0);

    // Nothing is left half-started: the next start brings both up.
    rig.mic->set_format({48000, 2});
    rig.sys->set_format({48000, 2});
    SampleConsumer output = rig.start_ok();
    EXPECT_TRUE(mixes_to(output, 0.75f));
  }
}

TEST(MixSource, AMixThreadThatCannotBeMadeStopsBothChildren) {
  FailingSpawnEnv env("wavecord-mix", 1);
  SourceRig rig(env);
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  Status started = rig.source.start(std::move(producer));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(),
            "backend error: spawn mix thread: " + std::generic_category().message(EAGAIN));
  EXPECT_EQ(rig.mic->starts.load(), 1);
  EXPECT_EQ(rig.sys->starts.load(), 1);
  EXPECT_EQ(rig.mic->running.load(), 0);
  EXPECT_EQ(rig.sys->running.load(), 0);
  SampleConsumer output = rig.start_ok();
  EXPECT_TRUE(mixes_to(output, 0.75f));
}

// A child whose start gets its capture going and then throws.
class ThrowsWhileRunning final : public CaptureSource {
 public:
  AudioFormat native_format() const override { return {48000, 2}; }
  Status start(SampleProducer) override {
    stop_flag_ = false;
    thread_ = std::thread([this] {
      while (!stop_flag_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    throw std::runtime_error("failed half-way");
  }
  void stop() noexcept override {
    stop_flag_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~ThrowsWhileRunning() override { stop(); }
  bool capturing() const { return thread_.joinable(); }

 private:
  std::atomic<bool> stop_flag_{false};
  std::thread thread_;
};

TEST(MixSource, AChildThatThrowsAfterStartingIsStopped) {
  for (bool system_side : {false, true}) {
    SCOPED_TRACE(system_side ? "system" : "microphone");
    auto script = std::make_shared<SourceScript>();
    auto thrower = std::make_unique<ThrowsWhileRunning>();
    ThrowsWhileRunning& child = *thrower;
    SourcePtr other = std::make_unique<ScriptedSource>(script);
    MixSource mix(system_side ? std::move(other) : std::move(thrower),
                  system_side ? std::move(thrower) : std::move(other), 1.0f, 1.0f);
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    Status started = mix.start(std::move(producer));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), "backend error: mix child panicked during start()");
    EXPECT_FALSE(child.capturing());
    EXPECT_EQ(script->running.load(), 0);
  }
}

TEST(MixSource, ANormaliserThatCannotBeBuiltStopsItsChild) {
  auto script = std::make_shared<SourceScript>();
  ScriptedSource child(script);
  VirtualTimeEnv env;
  auto side = start_mix_child(child, env, [](AudioFormat) -> Result<Normalizer> {
    return CaptureError::backend("build sinc resampler: no");
  });
  ASSERT_FALSE(side.ok());
  EXPECT_EQ(side.error().to_string(), "backend error: build sinc resampler: no");
  EXPECT_EQ(script->starts.load(), 1);
  EXPECT_EQ(script->running.load(), 0);
}

TEST(MixSource, SecondStartChangesNothingAndStopThenStartBeginsAnew) {
  SourceRig rig;
  SampleConsumer first = rig.start_ok();
  ASSERT_TRUE(mixes_to(first, 0.75f));
  {
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    EXPECT_TRUE(rig.source.start(std::move(producer)).ok());
  }
  EXPECT_EQ(rig.mic->starts.load(), 1);
  EXPECT_EQ(rig.sys->starts.load(), 1);
  EXPECT_TRUE(mixes_to(first, 0.75f));  // the running mix still writes where it did

  rig.source.stop();
  EXPECT_EQ(rig.mic->running.load(), 0);
  EXPECT_EQ(rig.sys->running.load(), 0);
  rig.source.stop();  // again: harmless

  SampleConsumer second = rig.start_ok();
  EXPECT_EQ(rig.mic->starts.load(), 2);
  EXPECT_EQ(rig.sys->starts.load(), 2);
  EXPECT_TRUE(mixes_to(second, 0.75f));
}

TEST(MixSource, AMixStreamTakesItsThreadFromTheStreamAndDeliversTheMix) {
  auto script = std::make_shared<SourceScript>();
  ScriptedPlatform platform(script);
  CaptureStreamConfig config;
  config.kind = SourceKind::Mix;
  config.mix_mic_gain = 1.0f;
  config.mix_system_gain = 2.0f;
  config.ring_capacity_chunks = 1000;
  FailingSpawnEnv env("wavecord-mix", 1);  // the stream hands its environment to the mix
  auto stream = open_capture_stream(config, {.platform = &platform, .env = &env});
  ASSERT_TRUE(stream.ok());
  Status first = stream->start();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().to_string().rfind("backend error: spawn mix thread: ", 0), 0u);
  EXPECT_EQ(script->running.load(), 0);

  ASSERT_TRUE(stream->start().ok());
  EXPECT_EQ(script->running.load(), 2);
  EXPECT_TRUE(eventually([&] {
    auto chunk = stream->try_recv_chunk();
    return chunk && chunk->samples == std::vector<float>(1920, 0.75f);
  }));
  stream->stop();
  EXPECT_EQ(script->running.load(), 0);
}

}  // namespace
}  // namespace wavecord
