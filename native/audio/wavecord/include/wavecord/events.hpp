#pragma once
// The stream's record of what happened on its background threads. The list is bounded: when
// full, the oldest entry gives way and is counted, so a stream stalled for hours keeps a fixed
// amount of memory.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace wavecord {

struct StreamEvent {
  enum class Kind : std::uint8_t { Dropped, Stalled, Reopened, Error };

  static StreamEvent dropped(std::uint64_t total) { return {Kind::Dropped, total, {}}; }
  static StreamEvent stalled() { return {Kind::Stalled, 0, {}}; }
  static StreamEvent reopened() { return {Kind::Reopened, 0, {}}; }
  static StreamEvent error(std::string text) { return {Kind::Error, 0, std::move(text)}; }

  Kind kind = Kind::Stalled;
  std::uint64_t total = 0;  // Dropped: chunks overwritten so far
  std::string text;         // Error: "reopen failed: ..." and the like

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

class EventQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit EventQueue(std::size_t capacity = kDefaultCapacity);

  // Appends; when full the oldest entry is discarded and counted. Allocates nothing for events
  // without text.
  void push(StreamEvent event);
  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<StreamEvent> take();
  // Entries discarded to the bound since the queue was made.
  std::uint64_t discarded() const;

 private:
  mutable std::mutex lock_;
  std::vector<StreamEvent> slots_;  // guarded by lock_
  std::size_t head_ = 0;            // guarded by lock_
  std::size_t size_ = 0;            // guarded by lock_
  std::uint64_t discarded_ = 0;     // guarded by lock_
};

}  // namespace wavecord
