/*
 * Runs posted tasks on a fixed pool of worker threads.
 */
#include "kavro/framework/runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>

namespace kavro::framework {

namespace {
std::size_t default_threads(std::size_t requested) {
  if (requested > 0) return requested;
  // hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that as
  // well.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t threads) : pool_(default_threads(threads)) {}

Runtime::~Runtime() {
  // Stopping first drops queued tasks, so join waits only for running ones.
  pool_.stop();
  pool_.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pool_, std::move(task)); }

asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::join() { pool_.join(); }

}  // namespace kavro::framework
