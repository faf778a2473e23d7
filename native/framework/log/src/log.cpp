/*
 * Keeps one set of sinks behind the named loggers. logger() returns a registered logger or builds
 * one from the current set, while install() builds a new set, swaps it into the loggers that
 * already exist and stores it for later ones, both under the registry's mutex. The forwarding sink
 * belongs to the registry and not to one set, so set_forward works before or after install.
 */
#include "kavro/log/log.hpp"

#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kavro::log {
namespace {

// Hands each record to a function that can be set later (the web view exists after the logger).
class ForwardSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void set(ForwardFn fn) {
    std::lock_guard lock(fn_mutex_);
    fn_ = std::move(fn);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The function is copied out so that fn_mutex_ is free while it runs, and it may therefore
    // call set_forward. The base class holds its own mutex around this method, so the function
    // must not log to a logger that forwards here.
    ForwardFn fn;
    {
      std::lock_guard lock(fn_mutex_);
      fn = fn_;
    }
    if (!fn) return;
    auto level = spdlog::level::to_string_view(msg.level);
    // The views point into the record and end with this call; a function that keeps the text must
    // copy it.
    fn(std::string_view(level.data(), level.size()),
       std::string_view(msg.logger_name.data(), msg.logger_name.size()),
       std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::mutex fn_mutex_;
  ForwardFn fn_;
};

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<ForwardSink> forward = std::make_shared<ForwardSink>();
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";
// Every record reaches the file at once: there are few, and the last ones before a crash matter.
constexpr auto kFlushLevel = spdlog::level::info;

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Lookup and registration share one lock, because register_logger throws when a name is already
  // taken.
  if (auto existing = spdlog::get(target)) return existing;
  // Before install the set is empty and the logger writes nowhere; install fills it in later.
  auto made = std::make_shared<spdlog::logger>(target, r.sinks.begin(), r.sinks.end());
  made->set_level(spdlog::level::info);
  made->set_pattern(kPattern);
  made->flush_on(kFlushLevel);
  spdlog::register_logger(made);
  return made;
}

std::filesystem::path install(const LogSetup& setup) {
  Registry& r = registry();
  std::vector<spdlog::sink_ptr> sinks;
  if (setup.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::filesystem::path file;
  if (!setup.log_dir.empty()) {
    std::filesystem::create_directories(setup.log_dir);
    file = setup.log_dir / (setup.file_name.empty() ? "app.log" : setup.file_name);
    // False means append, so earlier runs stay in the file. Opening comes before the registry is
    // touched: if it throws, the previous sinks stay in use.
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    sinks.push_back(file_sink);
  }
  if (setup.forward) sinks.push_back(r.forward);
  for (auto& s : sinks) s->set_pattern(kPattern);

  std::lock_guard lock(r.mutex);
  r.sinks = sinks;
  // Callers may have kept their logger pointers, so the loggers are changed in place and not
  // replaced.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = sinks; });
  if (!spdlog::get(kLibTarget)) {
    auto lib = std::make_shared<spdlog::logger>(kLibTarget, sinks.begin(), sinks.end());
    spdlog::register_logger(lib);
  }
  auto lib = spdlog::get(kLibTarget);
  spdlog::set_default_logger(lib);
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(kFlushLevel);
  return file;
}

void set_forward(ForwardFn fn) { registry().forward->set(std::move(fn)); }

}  // namespace kavro::log
