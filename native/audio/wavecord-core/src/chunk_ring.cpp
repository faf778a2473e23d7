/*
 * A bounded queue of audio chunks shared by one ring state, with a mutex around each push and pop.
 * A push into a full ring displaces the oldest unread chunk and counts it, so the producer does
 * not wait for space. Records are swapped through the slots, which lets the caller keep or reuse
 * the one that comes out.
 */
#include "wavecord/chunk_ring.hpp"

#include <algorithm>
#include <limits>

namespace wavecord {

namespace {

// Indices run over 0 .. 2*capacity-1, so full and empty stay distinct: with capacity 3, index 5
// goes to 0.
std::uint64_t advance(std::uint64_t index, std::uint64_t capacity) {
  return index + 1 >= 2 * capacity ? 0 : index + 1;
}

bool is_full(const detail::ChunkRingState& ring) {
  // With capacity 3, write 1 and read 4 give 1 + 6 - 4 = 3 held, which is full.
  const std::uint64_t held =
      ring.write >= ring.read ? ring.write - ring.read : ring.write + 2 * ring.capacity - ring.read;
  return held == ring.capacity;
}

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::pair<ChunkProducer, ChunkConsumer> chunk_ring(std::uint64_t capacity) {
  auto ring = std::make_shared<detail::ChunkRingState>(std::max<std::uint64_t>(capacity, 1));
  return {ChunkProducer(ring), ChunkConsumer(ring)};
}

ChunkPush ChunkProducer::push(AudioChunk chunk) {
  ChunkPush answer = push_reuse(chunk);
  return answer;  // `chunk` now holds the displaced record and is freed here, outside the lock
}

ChunkPush ChunkProducer::push_reuse(AudioChunk& chunk) {
  detail::ChunkRingState& ring = *ring_;
  std::lock_guard guard(ring.lock);
  const bool full = is_full(ring);
  // Counted before the total is read, so the incoming chunk's own `dropped` already includes the
  // one it displaces.
  if (full) ring.dropped_chunks.fetch_add(1);
  const std::uint64_t total = ring.dropped_chunks.load();
  chunk.dropped = saturate_u32(total);
  // Without this step a full ring would hold capacity + 1 by its indices, and is_full() would stop
  // matching.
  if (full) ring.read = advance(ring.read, ring.capacity);
  // When full, the write slot is the oldest unread chunk: swapping hands it back to the caller.
  std::swap(ring.slots[ring.write % ring.capacity], chunk);
  ring.write = advance(ring.write, ring.capacity);
  return {full, total};
}

std::optional<AudioChunk> ChunkConsumer::pop() {
  detail::ChunkRingState& ring = *ring_;
  std::lock_guard guard(ring.lock);
  if (ring.read == ring.write) return std::nullopt;
  std::optional<AudioChunk> chunk(std::move(ring.slots[ring.read % ring.capacity]));
  ring.read = advance(ring.read, ring.capacity);
  return chunk;
}

bool ChunkConsumer::pop_into(AudioChunk& out) {
  detail::ChunkRingState& ring = *ring_;
  std::lock_guard guard(ring.lock);
  if (ring.read == ring.write) return false;
  // The caller's old record stays in the slot, and a later push_reuse() hands it to the producer.
  std::swap(ring.slots[ring.read % ring.capacity], out);
  ring.read = advance(ring.read, ring.capacity);
  return true;
}

}  // namespace wavecord
