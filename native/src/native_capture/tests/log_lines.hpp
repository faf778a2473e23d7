/*
 * Registers a logger under the module's name that writes to a ring buffer in memory, then reads
 * that buffer back as plain lines. The name belongs to one object at a time, so two LogLines must
 * not be alive together.
 */
#pragma once
// Keeps the module's log lines as "<level> <text>" while alive, in place of the installed sinks.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace kavro::native_capture::testing {

class LogLines {
 public:
  static constexpr const char* kTarget = "kavronet_desktop_lib::native_capture";

  // Only the newest 4096 lines are kept.
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    // Registering a name that is already taken throws, so any earlier logger must be dropped
    // first.
    spdlog::drop(kTarget);
    auto logger = std::make_shared<spdlog::logger>(kTarget, sink_);
    // Debug and trace lines are discarded, so tests cannot assert on them.
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
  }
  ~LogLines() { spdlog::drop(kTarget); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> all() const {
    // Formatted lines carry the platform's line ending, which is stripped so that tests compare
    // bare text.
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }
  // The lines that begin with `prefix` ("warning [native_capture] audio").
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : all()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Counts exact matches of the whole line, level included.
  std::size_t count(const std::string& line) const {
    auto lines = all();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace kavro::native_capture::testing
