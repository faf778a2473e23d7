/*
 * Drives a capture stream from open through start, polling and stop, over a scripted source whose
 * own thread writes a constant sample value. A shared rig holds the script, the platform and the
 * stream. Tests queue plans in the script before the start that will take them, then poll until
 * chunks or events arrive, because these are produced on other threads. Sequence numbers, flags,
 * drop counts and the script's counters show what happened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fake_env.hpp"
#include "scripted_source.hpp"
#include "wavecord/stream.hpp"
#include "wavecord/testing/eventually.hpp"

namespace wavecord {
namespace {

using testing::FailingSpawnEnv;
using testing::ScriptedPlatform;
using testing::SourceScript;
using testing::StartPlan;

using wavecord::test_support::eventually;

// ProcessLoopback cannot be opened without a target_pid; the scripted platform merely notes the
// number.
CaptureStreamConfig app_sound() {
  CaptureStreamConfig config;
  config.kind = SourceKind::ProcessLoopback;
  config.target_pid = 4242;
  config.ring_capacity_chunks = 1000;  // no chunk is lost while a test looks elsewhere
  return config;
}

// The env pointer is not owned, so a test that passes one declares it before the rig and thereby
// destroys it after the stream.
struct StreamRig {
  explicit StreamRig(CaptureStreamConfig config = app_sound(), StreamEnv* env = nullptr) {
    auto opened = open_capture_stream(std::move(config), {.platform = &platform, .env = env});
    EXPECT_TRUE(opened.ok()) << opened.error().to_string();
    stream.emplace(std::move(opened).value());
  }

  // Polls until `n` chunks have arrived.
  std::vector<AudioChunk> receive(std::size_t n) {
    // Each poll drains all waiting chunks, so the result may hold more than n. Callers rely only
    // on the first n, or on the total.
    std::vector<AudioChunk> got;
    EXPECT_TRUE(eventually([&] {
      while (auto chunk = stream->try_recv_chunk()) got.push_back(std::move(*chunk));
      return got.size() >= n;
    }));
    return got;
  }

  // Order matters: platform is initialised from script, and members are destroyed in reverse, so
  // the stream goes before the platform it was given a pointer to.
  std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
  ScriptedPlatform platform{script};
  std::optional<CaptureStream> stream;
};

TEST(CaptureStream, StartPollStop) {
  StreamRig rig;
  EXPECT_FALSE(rig.stream->try_recv_chunk().has_value());  // open: nothing runs
  EXPECT_EQ(rig.script->starts.load(), 0);
  ASSERT_TRUE(rig.stream->start().ok());
  EXPECT_TRUE(rig.stream->started());

  const auto chunks = rig.receive(5);
  // 960 frames of 2 channels make 1920 samples. With every sample at 0.25, peak and RMS are both
  // 0.25, since the root of the mean of 0.0625 is 0.25.
  for (std::size_t i = 0; i < 5; ++i) {
    const AudioChunk& c = chunks[i];
    EXPECT_EQ(c.sequence, i);
    EXPECT_EQ(c.frames, 960u);
    EXPECT_EQ(c.samples, std::vector<float>(1920, 0.25f));
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_FLOAT_EQ(c.peak, 0.25f);
    EXPECT_FLOAT_EQ(c.rms, 0.25f);
  }

  rig.stream->stop();
  EXPECT_FALSE(rig.stream->started());
  // No polling is needed: the source's stop() joins its thread, which lowers this counter as its
  // last step.
  EXPECT_EQ(rig.script->running.load(), 0);
  EXPECT_EQ(rig.script->starts.load(), 1);
}

TEST(CaptureStream, SecondStartChangesNothingAndStartAfterStopIsRefused) {
  StreamRig rig;
  ASSERT_TRUE(rig.stream->start().ok());
  ASSERT_TRUE(rig.stream->start().ok());
  EXPECT_EQ(rig.script->starts.load(), 1);
  rig.stream->stop();

  // Stopping after a successful start is final, because that start took the chunk producer. A
  // start that failed in the source can be repeated, as a later test shows.
  Status again = rig.stream->start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "invalid state: chunk producer already taken");
  // The source that start brought up for nothing has been stopped again.
  EXPECT_EQ(rig.script->running.load(), 0);
  EXPECT_FALSE(rig.stream->started());
}

TEST(CaptureStream, OpenStreamsStartNothingAndStopCleanly) {
  {
    StreamRig rig;
    rig.stream->stop();
    // At least 1 rather than exactly 1, since the source's destructor calls stop() as well.
    EXPECT_GE(rig.script->stops.load(), 1);
    rig.stream.reset();
    EXPECT_EQ(rig.script->starts.load(), 0);
  }
  {
    StreamRig rig;
    rig.stream.reset();  // released without ever starting
    EXPECT_EQ(rig.script->starts.load(), 0);
    EXPECT_GE(rig.script->stops.load(), 1);
  }
}

TEST(CaptureStream, FailedSourceStartsLeaveTheStreamOpenForAnotherTry) {
  StreamRig rig;
  {
    // Each start takes one plan from the front: the first throws, the second returns an error, and
    // the third finds the queue empty and uses default_plan, which succeeds.
    std::lock_guard guard(rig.script->lock);
    rig.script->plans.push_back({.outcome = StartPlan::Outcome::Throw});
    rig.script->plans.push_back(
        {.outcome = StartPlan::Outcome::Fail, .error = CaptureError::permission_denied()});
  }
  // The source's exception must come back as a Status and not escape start().
  Status thrown = rig.stream->start();
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().to_string(), "backend error: backend panicked during start()");
  Status refused = rig.stream->start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "permission denied");
  EXPECT_FALSE(rig.stream->started());

  ASSERT_TRUE(rig.stream->start().ok());
  // Failed attempts use up no sequence numbers.
  EXPECT_EQ(rig.receive(1).front().sequence, 0u);
}

TEST(CaptureStream, StalledSourceIsReopenedAndTheStreamGoesOn) {
  StreamRig rig;
  {
    std::lock_guard guard(rig.script->lock);
    // Half a second of audio, then silence until the watchdog steps in.
    rig.script->plans.push_back({.value = 0.25f, .frames_before_silence = 24000});
    // The second run takes default_plan, so 0.5 instead of 0.25 tells its samples from the first
    // run's.
    rig.script->default_plan.value = 0.5f;
  }
  ASSERT_TRUE(rig.stream->start().ok());
  // The 24000 scripted frames give 24000 / 960 = 25 chunks. The format is changed only after they
  // arrive; the running thread keeps its own copy, so the change takes effect at the next start.
  const auto before = rig.receive(25);
  // The next run comes back with another native format; the output format stays.
  rig.script->set_format({44100, 1});

  std::vector<AudioChunk> all = before;
  ASSERT_TRUE(eventually([&] {
    while (auto chunk = rig.stream->try_recv_chunk()) all.push_back(std::move(*chunk));
    return all.size() >= 25 + 20;
  }));
  rig.stream->stop();

  std::size_t restarted = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].sequence, i);  // no restart to 0
    // Still 960 stereo frames, although the second run delivers 44100 Hz mono.
    EXPECT_EQ(all[i].samples.size(), 1920u);
    if (all[i].flags == 3u) {
      ++restarted;
      EXPECT_GE(i, 25u);
    } else {
      EXPECT_EQ(all[i].flags, 0u);
    }
  }
  EXPECT_EQ(restarted, 1u);
  // A tolerance, because these samples were converted from another rate, unlike the exact
  // comparison in StartPollStop.
  EXPECT_NEAR(all.back().samples[0], 0.5f, 1e-3f);
  EXPECT_EQ(rig.script->starts.load(), 2);

  const auto events = rig.stream->take_events();
  // Only the first two events and their order are fixed; later ones are allowed.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], StreamEvent::stalled());
  EXPECT_EQ(events[1], StreamEvent::reopened());
}

TEST(CaptureStream, UnreadChunksAreOverwrittenAndCounted) {
  CaptureStreamConfig config = app_sound();
  config.ring_capacity_chunks = 1;
  StreamRig rig(config);
  ASSERT_TRUE(rig.stream->start().ok());
  std::vector<StreamEvent> events;
  // Only events are taken here. Reading a chunk would empty the single slot and change the count.
  ASSERT_TRUE(eventually([&] {
    for (StreamEvent& e : rig.stream->take_events()) events.push_back(std::move(e));
    return events.size() >= 3;
  }));
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The event carries the running total, so it goes 1, 2, 3 and not 1 each time.
    EXPECT_EQ(events[i], StreamEvent::dropped(i + 1));
  }
  auto chunk = rig.stream->try_recv_chunk();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_GE(chunk->dropped, 3u);
  // With chunks 0, 1 and 2 overwritten, dropped is 3 and the chunk left has sequence 3. More may
  // be lost before the read, so the two are compared with each other.
  EXPECT_EQ(chunk->sequence, chunk->dropped);  // only the newest is left
}

TEST(CaptureStream, ThreadThatCannotBeMadeLeavesNothingRunning) {
  {
    FailingSpawnEnv env("wavecord-intake", 1);
    StreamRig rig(app_sound(), &env);
    Status failed = rig.stream->start();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(),
              "backend error: spawn intake thread: " + std::generic_category().message(EAGAIN));
    EXPECT_EQ(rig.script->running.load(), 0);
    // Nothing was handed out, so the stream can still be started.
    ASSERT_TRUE(rig.stream->start().ok());
    EXPECT_EQ(rig.receive(1).front().sequence, 0u);
  }
  {
    FailingSpawnEnv env("wavecord-watchdog", 1);
    StreamRig rig(app_sound(), &env);
    Status failed = rig.stream->start();
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 tests for a prefix, leaving the system's error text open.
    EXPECT_EQ(failed.error().to_string().rfind("backend error: spawn watchdog thread: ", 0), 0u);
    // Whatever start() had brought up must be gone by the time it returns the failure.
    EXPECT_EQ(rig.script->running.load(), 0);
    EXPECT_FALSE(rig.stream->started());
  }
}

TEST(CaptureStream, TryReceiveIntoReusesTheCallersBuffer) {
  StreamRig rig;
  ASSERT_TRUE(rig.stream->start().ok());
  AudioChunk chunk;
  // The same chunk object is offered on each poll, and polling ends at the first success, so it
  // holds sequence 0.
  ASSERT_TRUE(eventually([&] { return rig.stream->try_recv_chunk(chunk); }));
  EXPECT_EQ(chunk.sequence, 0u);
  EXPECT_EQ(chunk.samples.size(), 1920u);
}

}  // namespace
}  // namespace wavecord
