/*
 * Keeps events in a ring of slots sized once, with at least one slot so the remainder by the slot
 * count is defined.
 */
#include "wavecord/events.hpp"

#include <algorithm>

namespace wavecord {

EventQueue::EventQueue(std::size_t capacity) : slots_(std::max<std::size_t>(capacity, 1)) {}

void EventQueue::push(StreamEvent event) {
  std::lock_guard guard(lock_);
  if (size_ == slots_.size()) {
    // With 3 slots, head 2 and size 3, head wraps to 0, size drops to 2 and the event lands in
    // slot 2, just freed.
    head_ = (head_ + 1) % slots_.size();
    --size_;
    ++discarded_;
  }
  slots_[(head_ + size_) % slots_.size()] = std::move(event);
  ++size_;
}

std::vector<StreamEvent> EventQueue::take() {
  std::lock_guard guard(lock_);
  std::vector<StreamEvent> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    out.push_back(std::move(slots_[(head_ + i) % slots_.size()]));
  }
  head_ = 0;
  size_ = 0;
  return out;
}

std::uint64_t EventQueue::discarded() const {
  std::lock_guard guard(lock_);
  return discarded_;
}

}  // namespace wavecord
