/*
 * Checks the bounded float queue that sample_ring splits into a producer and a consumer end. A
 * push into a full ring keeps what is already held and refuses the excess, so callers must go by
 * the returned count. The tests cover the limits of push and pop, wrapping around the storage, and
 * a writer and a reader on separate threads.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "wavecord/sample_ring.hpp"

namespace wavecord {
namespace {

std::vector<float> iota_samples(std::size_t n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

std::vector<float> pop_all(SampleConsumer& consumer) {
  // The 8 spare places let a ring that hands out more than its capacity show up as extra elements
  // instead of being cut off.
  std::vector<float> out(consumer.capacity() + 8);
  // The pop sees the vector at its full size; only afterwards is it trimmed to the count that was
  // delivered.
  out.resize(consumer.pop(out));
  return out;
}

TEST(SampleRing, CapacityZeroBecomesOne) {
  auto [producer, consumer] = sample_ring(0);
  EXPECT_EQ(producer.capacity(), 1u);
  const float two[] = {1.0f, 2.0f};
  EXPECT_EQ(producer.push(two), 1u);
  EXPECT_EQ(pop_all(consumer), std::vector<float>{1.0f});
}

TEST(SampleRing, EmptyPushAndEmptyPopAnswerZero) {
  auto [producer, consumer] = sample_ring(8);
  EXPECT_EQ(producer.push({}), 0u);
  float out[4];
  EXPECT_EQ(consumer.pop(out), 0u);
}

TEST(SampleRing, WhatDoesNotFitIsDiscardedAndHeldSamplesStay) {
  auto [producer, consumer] = sample_ring(20);
  const auto held = iota_samples(10, 100.0f);
  ASSERT_EQ(producer.push(held), 10u);
  const auto extra = iota_samples(25, 0.0f);
  EXPECT_EQ(producer.push(extra), 10u);  // 10 free slots: the first 10 of 25
  EXPECT_EQ(producer.push(extra), 0u);   // full
  auto expected = held;
  expected.insert(expected.end(), extra.begin(), extra.begin() + 10);
  EXPECT_EQ(pop_all(consumer), expected);
}

TEST(SampleRing, PopTakesAtMostWhatIsHeldAndAsked) {
  auto [producer, consumer] = sample_ring(16);
  ASSERT_EQ(producer.push(iota_samples(6, 0.0f)), 6u);
  std::vector<float> out(16);
  EXPECT_EQ(consumer.pop(out, 4), 4u);
  // The request exceeds both the 2 samples left and the output's 16 places; the result is written
  // from the start of the output again.
  EXPECT_EQ(consumer.pop(out, 100), 2u);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[1], 5.0f);
}

TEST(SampleRing, OrderSurvivesWrappingAroundTheStorage) {
  auto [producer, consumer] = sample_ring(7);
  float next_in = 0.0f;
  float next_out = 0.0f;
  std::vector<float> out(7);
  // Block sizes that are coprime with the capacity hit every wrap position.
  for (int round = 0; round < 200; ++round) {
    // Pushes of 1 to 5 samples outpace pops of 1 to 3, so the ring of 7 fills up and partial
    // pushes are exercised too.
    const std::size_t n = 1 + static_cast<std::size_t>(round % 5);
    const auto block = iota_samples(n, next_in);
    // Only accepted samples advance the counter; refused values are offered again at the start of
    // the next block, which keeps the stream free of gaps.
    next_in += static_cast<float>(producer.push(block));
    const std::uint64_t got = consumer.pop(out, 1 + static_cast<std::size_t>(round % 3));
    for (std::uint64_t i = 0; i < got; ++i) ASSERT_EQ(out[i], next_out++);
  }
  for (float v : pop_all(consumer)) ASSERT_EQ(v, next_out++);
  // Equal counters after draining mean that what was accepted came out, no more and no less.
  EXPECT_EQ(next_in, next_out);
}

TEST(SampleRing, SequenceCrossesThreadsIntact) {
  auto ends = sample_ring(1024);
  auto& producer = ends.first;
  auto& consumer = ends.second;
  constexpr std::uint32_t kTotal = 200000;
  std::thread writer([&producer] {
    std::uint32_t next = 0;
    std::vector<float> block(300);
    while (next < kTotal) {
      // Lengths vary between 1 and 300, the size of the block, and the last one is cut to what is
      // left.
      const std::size_t n = std::min<std::size_t>(1 + next % 300, kTotal - next);
      // A float holds whole numbers exactly up to 16777216, so values below 200000 can be compared
      // for equality.
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>(next + i);
      // A full ring returns 0 and leaves next unchanged, so the same samples are retried; the
      // reader relies on this to reach the total.
      next += static_cast<std::uint32_t>(producer.push(std::span<const float>(block.data(), n)));
      if (n && next % 7 == 0) std::this_thread::yield();
    }
  });
  std::uint32_t expected = 0;
  std::vector<float> out(512);
  while (expected < kTotal) {
    const std::uint64_t got = consumer.pop(out);
    for (std::uint64_t i = 0; i < got; ++i) {
      ASSERT_EQ(out[i], static_cast<float>(expected)) << "at " << expected;
      ++expected;
    }
    if (got == 0) std::this_thread::yield();
  }
  writer.join();
}

}  // namespace
}  // namespace wavecord
