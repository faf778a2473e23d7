/*
 * Plays scripted input on the thread that calls run() and captures log lines for tests. Events
 * queued by feed() go one by one to the receiver, and each counts as handled only after the
 * receiver returns, which is what feed() waits for.
 */
#include "test_support.hpp"

#include <algorithm>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace kavro::global_keys::testing {

Result<void> ScriptedHook::run(const InputReceiver& receiver) {
  std::unique_lock lock(script_->mutex);
#ifndef _WIN32
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  script_->thread_name = name;
#endif
  ++script_->runs;
  script_->cv.notify_all();
  if (script_->fail_with) {
    std::string text = *script_->fail_with;
    script_->fail_with.reset();
    return make_error(text);
  }
  while (true) {
    script_->cv.wait(lock, [&] { return script_->stop || !script_->queue.empty(); });
    if (script_->stop) {
      // Cleared so that the next run() on this script doesn't end at once; stop wins over events
      // still queued, which stay there.
      script_->stop = false;
      return {};
    }
    InputEvent e = script_->queue.front();
    script_->queue.pop_front();
    // The receiver runs unlocked, so it may take its time or touch the script without deadlock.
    lock.unlock();
    receiver(e);
    lock.lock();
    --script_->pending;
    script_->cv.notify_all();
  }
}

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
  sink_->set_pattern("%l %v");
  // Registering a name already taken throws, so an earlier logger goes first.
  spdlog::drop(kLogTarget);
  spdlog::register_logger(std::make_shared<spdlog::logger>(kLogTarget, sink_));
}

LogCapture::~LogCapture() { spdlog::drop(kLogTarget); }

std::vector<std::string> LogCapture::lines() const {
  auto all = sink_->last_formatted();
  for (auto& line : all) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return all;
}

bool LogCapture::contains(const std::string& line) const {
  auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace kavro::global_keys::testing
