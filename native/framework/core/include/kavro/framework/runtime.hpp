#pragma once
// The asynchronous runtime: a pool of worker threads on which asynchronous commands and background
// tasks run. Tasks are detached; cancellation is the task's own business (see CancelToken).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace kavro::framework {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  asio::any_io_executor executor();
  // Waits for every queued task to finish (tests and shutdown).
  void join();

 private:
  asio::thread_pool pool_;
};

}  // namespace kavro::framework
