/*
 * Lets the tests run the notification code without a desktop service and see what it tried to do.
 * The recording doubles store a call before they decide its result, so refused attempts can be
 * checked too. A failure is scripted by setting an optional string, which becomes the error text;
 * unset means success. LogCapture has to exist before the tested code logs, because that code
 * finds its logger by name at the moment of logging.
 */
#pragma once
// Doubles for the notification tests: an application handle whose notification plugin records
// (and can refuse) what it is asked to show, a toast layer that records or fails, and a capture
// of the module's log lines.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "kavro/notifications/notifications.hpp"

namespace kavro::notifications::testing {

class PluginApp : public framework::AppHandle {
 public:
  Result<void> emit(std::string_view, const Json&) override { return {}; }
  Result<void> emit_raw(std::string_view, std::string) override { return {}; }
  Result<void> notify(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
    if (refuse) return make_error(*refuse);
    return {};
  }
  // Stores the payload and then goes through notify, so a clickable notification appears in both
  // `clicks` and `shown` and obeys `refuse` as well.
  Result<void> notify_with_click(std::string_view title, std::string_view body,
                                 const Json& on_click) override {
    clicks.push_back(on_click.dump());
    return notify(title, body);
  }
  const framework::AppIdentity& identity() const override { return id; }
  const framework::AppPaths& paths() const override { return app_paths; }
  void exit(int) override {}

  // Public and mutable so that a test can change the identity, such as clearing product_name,
  // before the call.
  framework::AppIdentity id{"net.kavro.desktop", "KAVRO", "0.10.0"};
  framework::AppPaths app_paths;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> clicks;  // the click payload of each notification that has one
  std::optional<std::string> refuse;
};

class RecordingToasts : public ToastLayer {
 public:
  Result<void> show_simple(const std::string& app_id, const std::string& title,
                           const std::string& line) override {
    // Kept unescaped as "title|line", because on this path escaping is the layer's job and not
    // show_toast's.
    calls.push_back({"simple", app_id, title + "|" + line});
    return answer();
  }
  Result<void> show_document(const std::string& app_id, const std::string& xml) override {
    calls.push_back({"document", app_id, xml});
    return answer();
  }
  struct Call {
    std::string kind, app_id, content;
  };
  std::vector<Call> calls;
  std::optional<std::string> fail;

 private:
  Result<void> answer() {
    if (fail) return make_error(*fail);
    return {};
  }
};

// Takes over the logger name kLogTarget for its lifetime. Use one at a time: a second instance
// would drop the first one's logger, and its destructor would leave none registered.
class LogCapture {
 public:
  // The buffer keeps the last 64 messages; older ones are overwritten.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // Level and text only, with no time, so lines can be compared exactly, as in "warning [notify]
    // toast failed: x".
    sink_->set_pattern("%l %v");
    // Registering a name that is already taken throws in spdlog, so any earlier logger is removed
    // first.
    spdlog::drop(kLogTarget);
    spdlog::register_logger(std::make_shared<spdlog::logger>(kLogTarget, sink_));
  }
  ~LogCapture() { spdlog::drop(kLogTarget); }
  std::vector<std::string> lines() const {
    auto all = sink_->last_formatted();
    // The formatter ends each message with a line break, which is stripped so that expectations
    // need none.
    for (auto& l : all) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return all;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace kavro::notifications::testing
