#pragma once
// Lock-free single-producer/single-consumer ring of interleaved 32-bit float samples, from the
// thread that receives audio (a device callback, a capture loop, the mixer) to the thread that
// normalises it. Writes never block and never overwrite: what does not fit is discarded.
//
// Callback contract: SampleProducer::push may be called from a real-time audio callback. It takes
// no lock, allocates nothing, makes at most two memory copies and answers how many samples it
// stored; a short answer means the ring was full and the rest of the slice was dropped.
//
// Each end belongs to one thread at a time (it may be moved to another thread, never shared).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace wavecord {

inline constexpr std::uint64_t SAMPLE_RING_CAPACITY = 48000;

namespace detail {

// Keeps the producer's and the consumer's index off each other's cache lines (128 bytes covers
// adjacent-line prefetching).
inline constexpr std::size_t kRingLine = 128;

struct SampleRingState {
  explicit SampleRingState(std::uint64_t capacity);

  struct alignas(kRingLine) Storage {
    std::unique_ptr<float[]> slots;
    std::uint64_t capacity;
  } storage;
  alignas(kRingLine) std::atomic<std::uint64_t> read{0};   // written by the consumer only
  alignas(kRingLine) std::atomic<std::uint64_t> write{0};  // written by the producer only
};

}  // namespace detail

class SampleProducer {
 public:
  SampleProducer(SampleProducer&&) noexcept = default;
  SampleProducer& operator=(SampleProducer&&) noexcept = default;
  SampleProducer(const SampleProducer&) = delete;
  SampleProducer& operator=(const SampleProducer&) = delete;

  // Stores as many leading samples of the slice as fit; answers the number stored.
  std::uint64_t push(std::span<const float> samples);
  std::uint64_t capacity() const { return ring_->storage.capacity; }

 private:
  friend std::pair<SampleProducer, class SampleConsumer> sample_ring(std::uint64_t);
  explicit SampleProducer(std::shared_ptr<detail::SampleRingState> ring) : ring_(std::move(ring)) {}

  std::shared_ptr<detail::SampleRingState> ring_;
  std::uint64_t write_ = 0;        // own copy of the write index
  std::uint64_t cached_read_ = 0;  // last read index seen
};

class SampleConsumer {
 public:
  SampleConsumer(SampleConsumer&&) noexcept = default;
  SampleConsumer& operator=(SampleConsumer&&) noexcept = default;
  SampleConsumer(const SampleConsumer&) = delete;
  SampleConsumer& operator=(const SampleConsumer&) = delete;

  // Copies up to `most` of the oldest samples to the front of `out` (never more than out.size());
  // answers the number copied.
  std::uint64_t pop(std::span<float> out, std::uint64_t most);
  std::uint64_t pop(std::span<float> out) { return pop(out, out.size()); }
  std::uint64_t capacity() const { return ring_->storage.capacity; }

 private:
  friend std::pair<SampleProducer, SampleConsumer> sample_ring(std::uint64_t);
  explicit SampleConsumer(std::shared_ptr<detail::SampleRingState> ring) : ring_(std::move(ring)) {}

  std::shared_ptr<detail::SampleRingState> ring_;
  std::uint64_t read_ = 0;          // own copy of the read index
  std::uint64_t cached_write_ = 0;  // last write index seen
};

// A new empty ring; a capacity of 0 becomes 1. Storage is allocated here, once.
std::pair<SampleProducer, SampleConsumer> sample_ring(std::uint64_t capacity);

}  // namespace wavecord
