#pragma once
// Hand-over primitives between the share's threads: a bounded multi-producer channel with a
// non-blocking send, and a one-shot channel whose receiver learns whether a value was sent.
// Releasing every sender closes the channel; releasing the receiver makes sends fail.
//
// Every end may be used from any thread; one end is not meant to be used by two threads at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kavro::native_capture {

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
class BoundedCloser;
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

enum class TrySend { Sent, Full, Closed };

namespace detail {

template <class T>
struct BoundedState {
  explicit BoundedState(std::size_t cap) : capacity(cap) {}

  std::mutex lock;
  std::condition_variable readable;
  std::deque<T> queue;        // guarded by lock
  std::size_t capacity;       // fixed
  std::size_t senders = 0;    // guarded by lock; 0 and an empty queue end recv
  bool receiver_open = true;  // guarded by lock; false after close() or the receiver's release
  bool aborted = false;       // guarded by lock; close() was called

  void close_receiver(bool abort) {
    std::deque<T> dropped;
    {
      std::lock_guard guard(lock);
      receiver_open = false;
      aborted = aborted || abort;
      dropped.swap(queue);
    }
    readable.notify_all();
  }
};

template <class T>
struct OneShotState {
  std::mutex lock;
  std::condition_variable done;
  std::optional<T> value;     // guarded by lock
  bool finished = false;      // guarded by lock; sent, or the sender released without sending
  bool receiver_open = true;  // guarded by lock
};

}  // namespace detail

// A sending end; copies are further senders of the same channel. A default-made sender belongs
// to no channel and answers Closed.
template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  BoundedSender(const BoundedSender& other) : state_(other.state_) { attach(); }
  BoundedSender(BoundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BoundedSender() { release(); }

  // Queues `value` without waiting. It is moved out only when the answer is Sent; on Full (the
  // queue holds its capacity) and Closed (the receiver is gone) it stays with the caller.
  TrySend try_send(T& value) {
    if (!state_) return TrySend::Closed;
    {
      std::lock_guard guard(state_->lock);
      if (!state_->receiver_open) return TrySend::Closed;
      if (state_->queue.size() >= state_->capacity) return TrySend::Full;
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return TrySend::Sent;
  }

  // Lets go of the channel now (the last sender's release ends the receiver's wait).
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard guard(state_->lock);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded(std::size_t capacity);
  explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state)
      : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    ++state_->senders;
  }

  std::shared_ptr<detail::BoundedState<T>> state_;
};

// Closes the channel from another thread: the receiver's wait ends at once with nothing and
// queued values are dropped. This is how a forwarding task is aborted.
template <class T>
class BoundedCloser {
 public:
  BoundedCloser() = default;
  void close() const {
    if (state_) state_->close_receiver(true);
  }

 private:
  friend class BoundedReceiver<T>;
  explicit BoundedCloser(std::shared_ptr<detail::BoundedState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  BoundedReceiver(BoundedReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedReceiver() { drop(); }

  // Waits for the oldest value. Nothing once every sender is gone and the queue is empty, or
  // once the channel has been closed.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock guard(state_->lock);
    state_->readable.wait(guard, [&] {
      return !state_->queue.empty() || state_->senders == 0 || !state_->receiver_open;
    });
    if (!state_->receiver_open || state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // Values waiting in the queue.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard guard(state_->lock);
    return state_->queue.size();
  }

  // Whether the channel ended through close() rather than through its senders.
  bool aborted() const {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    return state_->aborted;
  }

  BoundedCloser<T> closer() const { return BoundedCloser<T>(state_); }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded(std::size_t capacity);
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state)
      : state_(std::move(state)) {}
  void drop() {
    if (state_) state_->close_receiver(false);
    state_.reset();
  }

  std::shared_ptr<detail::BoundedState<T>> state_;
};

// A channel that holds at most `capacity` values.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

// Sends one value; releasing it unsent tells the receiver that nothing will come.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  OneShotSender(OneShotSender&& other) noexcept : state_(std::move(other.state_)) {}
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(std::nullopt); }

  // False when the receiver is gone (the value is dropped) or the sender was used already.
  bool send(T value) { return finish(std::move(value)); }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  bool finish(std::optional<T> value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard guard(state_->lock);
      if (state_->receiver_open && value) {
        state_->value = std::move(value);
        delivered = true;
      }
      state_->finished = true;
    }
    state_->done.notify_all();
    state_.reset();
    return delivered;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  OneShotReceiver(OneShotReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // Waits for the outcome: the value, or nothing when the sender was released without sending.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock guard(state_->lock);
    state_->done.wait(guard, [&] { return state_->finished; });
    std::optional<T> value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

  // Waits at most `timeout` for the outcome; true once recv() would answer without waiting.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return true;
    std::unique_lock guard(state_->lock);
    return state_->done.wait_for(guard, timeout, [&] { return state_->finished; });
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  void drop() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->receiver_open = false;
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace kavro::native_capture
