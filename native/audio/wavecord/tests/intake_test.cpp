/*
 * Drives an IntakeWorker by hand, without threads or real time. IntakeRig builds the shared state,
 * keeps the far ends of the sample and chunk rings, and steps the worker until it has nothing left
 * to do. The tests cover levels, chunk metadata, a source format change, normalizer failures and
 * chunk loss. A test can change the shared state without locks because the worker only runs inside
 * its calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_env.hpp"
#include "scripted_source.hpp"
#include "wavecord/intake.hpp"

namespace wavecord {
namespace {

using testing::ScriptedSource;
using testing::SourceScript;
using testing::VirtualTimeEnv;

// An intake worker with the test as the source: samples go in through `samples`, chunks come
// out of `chunks`.
struct IntakeRig {
  // Does by hand what start() and reopen_source() do for a real stream: install the sample
  // consumer and take the chunk producer out of the shared state. An unusable input format leaves
  // worker empty, so tests check it before stepping.
  explicit IntakeRig(float gain, AudioFormat input = {48000, 2}, AudioFormat output = {48000, 2},
                     std::uint64_t ring = 64) {
    auto [chunk_producer, chunk_consumer] = chunk_ring(ring);
    chunks.emplace(std::move(chunk_consumer));
    shared = std::make_shared<StreamShared>(std::make_unique<ScriptedSource>(script), input, gain,
                                            std::move(chunk_producer), env);
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    samples.emplace(std::move(producer));
    shared->sample_consumer = std::move(consumer);
    ChunkProducer taken = std::move(*shared->chunk_producer);
    // A moved-from optional still counts as holding a value; the reset marks the producer as
    // taken.
    shared->chunk_producer.reset();
    worker = IntakeWorker::create(shared, std::move(taken), input, output);
  }

  // ASSERT_EQ returns from the function on failure, so this has to be void. Everything must fit
  // into the sample ring at once, as nothing drains it meanwhile.
  void feed(const std::vector<float>& frames) { ASSERT_EQ(samples->push(frames), frames.size()); }

  std::vector<AudioChunk> run() {
    // Chunks are collected only after the worker stops being busy, so a small chunk ring overflows
    // here, which the loss test relies on.
    while (worker->step() == IntakeWorker::Step::Busy) {
    }
    std::vector<AudioChunk> out;
    while (auto c = chunks->pop()) out.push_back(std::move(*c));
    return out;
  }

  std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
  // Declared before shared, which refers to it, so it is destroyed after shared.
  VirtualTimeEnv env;
  std::shared_ptr<StreamShared> shared;
  std::optional<SampleProducer> samples;
  std::optional<ChunkConsumer> chunks;
  std::optional<IntakeWorker> worker;
};

std::vector<float> repeat(std::vector<float> frame, std::size_t times) {
  std::vector<float> out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The RMS covers all samples of both channels after gain. For 1.5 and -2.0 at unity it is
// sqrt((2.25 + 4) / 2) = 1.76776695.
TEST(Intake, GainPeakAndRms) {
  struct Case {
    const char* name;
    float gain;
    std::vector<float> frame;
    std::vector<float> expected;
    float peak;
    float rms;
  };
  const Case cases[] = {
      {"unity leaves out-of-range samples alone",
       1.0f,
       {1.5f, -2.0f},
       {1.5f, -2.0f},
       2.0f,
       1.76776695f},
      {"other gains clamp", 0.5f, {1.5f, -2.0f}, {0.75f, -1.0f}, 1.0f, 0.883883476f},
      {"zero gain silences", 0.0f, {1.5f, -2.0f}, {0.0f, 0.0f}, 0.0f, 0.0f},
      {"alternating half scale", 1.0f, {0.5f, -0.5f}, {0.5f, -0.5f}, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRig rig(c.gain);
    ASSERT_TRUE(rig.worker);
    // 960 frames are exactly one chunk, 20 ms at 48 kHz.
    rig.feed(repeat(c.frame, 960));
    auto chunks = rig.run();
    ASSERT_EQ(chunks.size(), 1u);
    const AudioChunk& chunk = chunks[0];
    EXPECT_EQ(chunk.frames, 960u);
    EXPECT_EQ(chunk.samples, repeat(c.expected, 960));
    EXPECT_FLOAT_EQ(chunk.peak, c.peak);
    EXPECT_FLOAT_EQ(chunk.rms, c.rms);
  }
}

TEST(Intake, ChunksCarrySequenceTimeAndTheRestartFlagOnce) {
  IntakeRig rig(1.0f);
  rig.env.now = 5'000'000;
  rig.shared->restarted = true;
  rig.feed(repeat({0.1f, 0.1f}, 2 * 960));
  auto chunks = rig.run();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].sequence, 0u);
  EXPECT_EQ(chunks[1].sequence, 1u);
  EXPECT_EQ(chunks[0].flags, AudioChunk::DISCONTINUITY | AudioChunk::RESTARTED);
  EXPECT_EQ(chunks[0].flags, 3u);
  EXPECT_EQ(chunks[1].flags, 0u);
  EXPECT_EQ(chunks[0].timestamp, 5'000'000u);
  // A frame lasts 1e9 / 48000 ns, cut to 20833, so the second chunk lies 960 * 20833 = 19,999,680
  // ns after the first.
  EXPECT_EQ(chunks[1].timestamp, 5'000'000u + 960u * 20833u);
  EXPECT_EQ(rig.shared->last_activity.load(), 5'000'000);
  // The first chunk used up the flag, which is why the second carries none.
  EXPECT_FALSE(rig.shared->restarted.load());
}

TEST(Intake, IdleWithoutSamplesAndWithoutAConsumer) {
  IntakeRig rig(1.0f);
  EXPECT_EQ(rig.worker->step(), IntakeWorker::Step::Idle);
  rig.shared->sample_consumer.reset();  // before the first source run
  EXPECT_EQ(rig.worker->step(), IntakeWorker::Step::Idle);
}

TEST(Intake, FollowsANewSourceFormatAndKeepsCounting) {
  IntakeRig rig(1.0f);
  rig.feed(repeat({0.2f, 0.2f}, 960));
  ASSERT_EQ(rig.run().size(), 1u);

  // A reopen brought 44.1 kHz mono on a new ring.
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  rig.shared->format = {44100, 1};
  rig.shared->sample_consumer = std::move(consumer);
  // The new generation is what tells the worker to fetch the format and consumer set above.
  rig.shared->generation.fetch_add(1);
  const std::vector<float> second(44100, 0.2f);  // one second
  ASSERT_EQ(producer.push(second), second.size());
  auto chunks = rig.run();
  // One second makes 48000 output frames or 50 chunks; the lower bound leaves room for frames
  // still held in the resampler.
  ASSERT_GE(chunks.size(), 45u);
  for (const AudioChunk& chunk : chunks) {
    EXPECT_EQ(chunk.samples.size(), 1920u);  // still 48 kHz stereo
  }
  // The sequence goes on from the chunk before the change instead of starting again at 0.
  EXPECT_EQ(chunks.front().sequence, 1u);
  EXPECT_NEAR(chunks.back().samples[0], 0.2f, 1e-3f);
}

TEST(Intake, NormaliserFailuresEndTheIntakeWithAnEvent) {
  {
    // A rate of 0 makes the creation fail, which shows as an empty worker and a single event.
    IntakeRig rig(1.0f, {0, 2});
    EXPECT_FALSE(rig.worker.has_value());
    const auto events = rig.shared->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0].text.rfind("normalizer init failed: backend error: build sinc resampler: ", 0),
        0u)
        << events[0].text;
  }
  {
    IntakeRig rig(1.0f);
    rig.shared->format = {0, 2};
    // Here the worker was created with a good format, and the failure comes from the rebuild
    // during a step.
    rig.shared->generation.fetch_add(1);
    EXPECT_EQ(rig.worker->step(), IntakeWorker::Step::Ended);
    const auto events = rig.shared->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text.rfind(
                  "normalizer rebuild failed after source change: backend error: build sinc", 0),
              0u)
        << events[0].text;
  }
}

// Four chunks pass through a ring of one, so only the last, sequence 3, survives. Both the chunk's
// dropped field and the events carry the running total, hence 1, 2, 3 rather than 1 each time.
TEST(Intake, AFullChunkRingOverwritesAndReportsEachLoss) {
  IntakeRig rig(1.0f, {48000, 2}, {48000, 2}, /*ring=*/1);
  rig.feed(repeat({0.3f, 0.3f}, 4 * 960));
  auto chunks = rig.run();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].sequence, 3u);
  EXPECT_EQ(chunks[0].dropped, 3u);
  const std::vector<StreamEvent> expected = {StreamEvent::dropped(1), StreamEvent::dropped(2),
                                             StreamEvent::dropped(3)};
  EXPECT_EQ(rig.shared->events.take(), expected);
}

}  // namespace
}  // namespace wavecord
