#pragma once
// Bounded ring of finished AudioChunk records, from the intake thread to the stream's reader.
// When full, a push overwrites the oldest unread chunk and counts it, so a slow reader always
// finds the newest audio. A short lock guards indices and slots; it is held for index arithmetic
// and the move of one record, never while a sample buffer is freed.
//
// Chunks move in and out whole (their samples are never copied). The *_reuse / pop_into forms
// swap records instead of moving them, so buffers circulate between the two ends and a steady
// stream allocates nothing per chunk.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "wavecord/audio_chunk.hpp"

namespace wavecord {

namespace detail {
struct ChunkRingState {
  explicit ChunkRingState(std::uint64_t capacity) : slots(capacity), capacity(capacity) {}

  std::mutex lock;
  std::vector<AudioChunk> slots;  // guarded by lock
  const std::uint64_t capacity;
  std::uint64_t read = 0;   // guarded by lock
  std::uint64_t write = 0;  // guarded by lock
  // Chunks overwritten unread since the ring was made; changed and read under lock, atomic so
  // either end may look at it.
  std::atomic<std::uint64_t> dropped_chunks{0};
};
}  // namespace detail

struct ChunkPush {
  bool overwritten = false;         // the ring was full and its oldest chunk was replaced
  std::uint64_t dropped_total = 0;  // dropped_chunks after this push, not saturated
};

class ChunkProducer {
 public:
  ChunkProducer(ChunkProducer&&) noexcept = default;
  ChunkProducer& operator=(ChunkProducer&&) noexcept = default;
  ChunkProducer(const ChunkProducer&) = delete;
  ChunkProducer& operator=(const ChunkProducer&) = delete;
  friend struct ChunkRingTestPeer;
  // Queues the chunk, writing the saturated drop total into its `dropped` first.
  ChunkPush push(AudioChunk chunk);
  // As push(), but `chunk` comes back holding the record the slot held before (the overwritten
  // chunk, or a buffer handed in by pop_into) for the caller to refill.
  ChunkPush push_reuse(AudioChunk& chunk);
  std::uint64_t dropped_chunks() const { return ring_->dropped_chunks.load(); }

 private:
  friend std::pair<ChunkProducer, class ChunkConsumer> chunk_ring(std::uint64_t);
  explicit ChunkProducer(std::shared_ptr<detail::ChunkRingState> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<detail::ChunkRingState> ring_;
};

class ChunkConsumer {
 public:
  ChunkConsumer(ChunkConsumer&&) noexcept = default;
  ChunkConsumer& operator=(ChunkConsumer&&) noexcept = default;
  ChunkConsumer(const ChunkConsumer&) = delete;
  ChunkConsumer& operator=(const ChunkConsumer&) = delete;

  // The oldest chunk, moved out, or nothing.
  std::optional<AudioChunk> pop();
  // Swaps the oldest chunk into `out` (whose previous buffer goes back to the ring for reuse);
  // answers false and leaves `out` alone when the ring is empty.
  bool pop_into(AudioChunk& out);
  std::uint64_t dropped_chunks() const { return ring_->dropped_chunks.load(); }

 private:
  friend std::pair<ChunkProducer, ChunkConsumer> chunk_ring(std::uint64_t);
  explicit ChunkConsumer(std::shared_ptr<detail::ChunkRingState> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<detail::ChunkRingState> ring_;
};

// A new empty ring with dropped_chunks at 0; a capacity of 0 becomes 1. Slots are made here.
std::pair<ChunkProducer, ChunkConsumer> chunk_ring(std::uint64_t capacity);

}  // namespace wavecord
