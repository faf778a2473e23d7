/*
 * A lock-free ring of floats for one producer thread and one consumer thread. Each side owns its
 * index and publishes it with a release store after copying, and the other side reads it with an
 * acquire load before touching the slots. Neither side blocks: a push stores what fits, a pop
 * takes what is there, and both return the count.
 */
#include "wavecord/sample_ring.hpp"

#include <algorithm>
#include <cstring>

namespace wavecord {

namespace detail {
SampleRingState::SampleRingState(std::uint64_t capacity)
    : storage{std::make_unique<float[]>(capacity), capacity} {}
}  // namespace detail

namespace {

// Indices run over 0 .. 2*capacity-1 so that a full ring (held == capacity) differs from an
// empty one without giving up a slot.
std::uint64_t advance(std::uint64_t index, std::uint64_t n, std::uint64_t capacity) {
  // A single subtraction is enough because callers never move an index by more than `capacity`.
  const std::uint64_t wrap = 2 * capacity;
  index += n;
  return index >= wrap ? index - wrap : index;
}

std::uint64_t held(std::uint64_t write, std::uint64_t read, std::uint64_t capacity) {
  return write >= read ? write - read : write + 2 * capacity - read;
}

}  // namespace

std::pair<SampleProducer, SampleConsumer> sample_ring(std::uint64_t capacity) {
  // At least one slot, since push() and pop() take indices modulo the capacity.
  auto ring = std::make_shared<detail::SampleRingState>(std::max<std::uint64_t>(capacity, 1));
  return {SampleProducer(ring), SampleConsumer(ring)};
}

std::uint64_t SampleProducer::push(std::span<const float> samples) {
  if (samples.empty()) return 0;
  const std::uint64_t capacity = ring_->storage.capacity;
  // Pairs with the release store in pop(), so the consumer has finished copying out of the slots
  // counted as free here.
  cached_read_ = ring_->read.load(std::memory_order_acquire);
  const std::uint64_t free = capacity - held(write_, cached_read_, capacity);
  // Samples that do not fit are left out, and the caller learns this from the returned count.
  const std::uint64_t stored = std::min<std::uint64_t>(samples.size(), free);
  if (stored == 0) return 0;

  float* slots = ring_->storage.slots.get();
  const std::uint64_t slot = write_ % capacity;
  // Copies in two parts at the end of storage: capacity 8, write 6 and 5 samples put 2 in slots 6
  // and 7, then 3 from slot 0.
  const std::uint64_t first = std::min(stored, capacity - slot);
  std::memcpy(slots + slot, samples.data(), first * sizeof(float));
  if (stored > first) std::memcpy(slots, samples.data() + first, (stored - first) * sizeof(float));

  write_ = advance(write_, stored, capacity);
  // Published after the copies; otherwise the consumer could read slots that are not yet written.
  ring_->write.store(write_, std::memory_order_release);
  return stored;
}

std::uint64_t SampleConsumer::pop(std::span<float> out, std::uint64_t most) {
  const std::uint64_t capacity = ring_->storage.capacity;
  cached_write_ = ring_->write.load(std::memory_order_acquire);
  // Bounded by the request, the room in `out` and the samples held, so neither copy runs past its
  // buffer.
  const std::uint64_t taken = std::min<std::uint64_t>(
      {most, static_cast<std::uint64_t>(out.size()), held(cached_write_, read_, capacity)});
  if (taken == 0) return 0;

  const float* slots = ring_->storage.slots.get();
  const std::uint64_t slot = read_ % capacity;
  const std::uint64_t first = std::min(taken, capacity - slot);
  std::memcpy(out.data(), slots + slot, first * sizeof(float));
  if (taken > first) std::memcpy(out.data() + first, slots, (taken - first) * sizeof(float));

  read_ = advance(read_, taken, capacity);
  // Released only after the copies, because the producer may overwrite these slots as soon as it
  // sees the new index.
  ring_->read.store(read_, std::memory_order_release);
  return taken;
}

}  // namespace wavecord
