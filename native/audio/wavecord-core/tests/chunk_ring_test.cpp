/*
 * Checks the bounded chunk queue that chunk_ring splits into a producer and a consumer end.
 * Pushing into a full ring displaces the oldest chunk and raises a drop counter shared by both
 * ends, which pushes, popped chunks and the consumer then report. The single-threaded tests pin
 * the order, the counts and the handing over of sample buffers. The last one runs a writer thread
 * against a reader and balances received chunks against dropped ones.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "wavecord/chunk_ring.hpp"

namespace wavecord {

// Sets the shared drop counter directly, so a test can start next to the 32-bit limit instead of
// pushing four billion chunks.
struct ChunkRingTestPeer {
  static void set_dropped(ChunkProducer& producer, std::uint64_t value) {
    producer.ring_->dropped_chunks.store(value);
  }
};

namespace {

AudioChunk chunk_with_sequence(std::uint64_t sequence) {
  AudioChunk chunk;
  chunk.sequence = sequence;
  // The samples repeat the sequence number, so a popped chunk shows whose contents it carries:
  // sequence 3 holds four times 3.0.
  chunk.samples.assign(4, static_cast<float>(sequence));
  return chunk;
}

TEST(ChunkRing, CapacityOneOverwritesAndCounts) {
  auto [producer, consumer] = chunk_ring(0);  // 0 becomes 1
  ChunkPush first = producer.push(chunk_with_sequence(0));
  EXPECT_FALSE(first.overwritten);
  EXPECT_EQ(first.dropped_total, 0u);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ChunkPush answer = producer.push(chunk_with_sequence(i));
    EXPECT_TRUE(answer.overwritten);
    EXPECT_EQ(answer.dropped_total, i);
  }
  auto only = consumer.pop();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->sequence, 3u);
  EXPECT_EQ(only->dropped, 3u);  // carries the total including the chunk it displaced
  EXPECT_EQ(only->samples, std::vector<float>(4, 3.0f));
  EXPECT_FALSE(consumer.pop().has_value());
}

TEST(ChunkRing, KeepsOrderUntilFull) {
  auto [producer, consumer] = chunk_ring(3);
  for (std::uint64_t i = 0; i < 5; ++i) (void)producer.push(chunk_with_sequence(i));
  // Five pushes into three slots displace 0 and 1, which leaves 2, 3 and 4 and a drop count of 2.
  for (std::uint64_t expected : {2u, 3u, 4u}) {
    auto chunk = consumer.pop();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->sequence, expected);
  }
  EXPECT_FALSE(consumer.pop().has_value());
  EXPECT_EQ(consumer.dropped_chunks(), 2u);
}

TEST(ChunkRing, DroppedFieldSaturatesWhileTheTotalKeepsCounting) {
  auto [producer, consumer] = chunk_ring(1);
  (void)producer.push(chunk_with_sequence(0));
  // The counter starts at 4294967294, so the next two displacing pushes reach the largest 32-bit
  // value and then pass it.
  ChunkRingTestPeer::set_dropped(producer, std::numeric_limits<std::uint32_t>::max() - 1);
  ChunkPush at_max = producer.push(chunk_with_sequence(1));
  EXPECT_EQ(at_max.dropped_total, 4294967295u);
  ChunkPush past_max = producer.push(chunk_with_sequence(2));
  EXPECT_EQ(past_max.dropped_total, 4294967296u);
  auto chunk = consumer.pop();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->dropped, 4294967295u);
}

TEST(ChunkRing, SwappingFormsCirculateBuffersWithoutNewOnes) {
  auto [producer, consumer] = chunk_ring(1);
  AudioChunk produced = chunk_with_sequence(1);
  // Comparing data pointers shows that a buffer moved by swapping; a copy of the samples would
  // keep the values but change the address.
  const float* first_buffer = produced.samples.data();
  (void)producer.push_reuse(produced);
  EXPECT_TRUE(produced.samples.empty());  // the slot was never filled

  AudioChunk reader = chunk_with_sequence(99);
  const float* reader_buffer = reader.samples.data();
  ASSERT_TRUE(consumer.pop_into(reader));
  EXPECT_EQ(reader.sequence, 1u);
  EXPECT_EQ(reader.samples.data(), first_buffer);

  AudioChunk next = chunk_with_sequence(2);
  (void)producer.push_reuse(next);
  EXPECT_EQ(next.samples.data(), reader_buffer);  // the reader's old buffer comes back for reuse
  AudioChunk unused;
  EXPECT_TRUE(consumer.pop_into(unused));
  EXPECT_FALSE(consumer.pop_into(unused));
}

TEST(ChunkRing, ReaderOnAnotherThreadSeesIncreasingSequencesAndAllLossCounted) {
  auto ends = chunk_ring(4);
  auto& producer = ends.first;
  auto& consumer = ends.second;
  constexpr std::uint64_t kTotal = 20000;
  std::thread writer([&producer] {
    AudioChunk chunk;
    for (std::uint64_t i = 0; i < kTotal; ++i) {
      chunk.sequence = i;
      chunk.samples.assign(8, 0.5f);
      (void)producer.push_reuse(chunk);
    }
  });
  std::uint64_t received = 0;
  std::uint64_t last = 0;
  bool any = false;
  AudioChunk chunk;
  for (;;) {
    if (consumer.pop_into(chunk)) {
      if (any) {
        // Overwriting leaves gaps in the sequence but must not reorder or repeat chunks, so
        // strictly greater is the right check, not last + 1.
        ASSERT_GT(chunk.sequence, last);
      }
      last = chunk.sequence;
      any = true;
      ++received;
      // Nothing is pushed after the final chunk, so it cannot be displaced and the loop is sure to
      // meet it.
      if (last == kTotal - 1) break;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
  while (consumer.pop_into(chunk)) ++received;
  EXPECT_EQ(received + consumer.dropped_chunks(), kTotal);
}

}  // namespace
}  // namespace wavecord
