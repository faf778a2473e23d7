/*
 * Runs a plugin inside a test without a real application. Harness owns a temporary folder, a
 * FakeApp, a runtime and the plugin; a test calls initialize first, then call or start, and reads
 * what was emitted from app.events(). An answer travels from the plugin's responder through a
 * promise to the waiting future, so the plugin may reply from another thread.
 */
#pragma once
// A stand-in application for driving one plugin the way the framework does: initialise it with a
// configuration, call commands and wait for their answers, record the events it emits.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/plugin.hpp"
#include "kavro/framework/runtime.hpp"

namespace kavro::plugins::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Emitted {
  std::string event;
  Json payload;
};

class FakeApp : public framework::AppHandle {
 public:
  explicit FakeApp(const std::filesystem::path& root, std::string version = "0.10.0") {
    identity_.identifier = "net.kavro.desktop.test";
    identity_.product_name = "KAVRO";
    identity_.version = std::move(version);
    // The four folders are only named here, not created.
    paths_.config_dir = root / "config";
    paths_.data_dir = root / "data";
    paths_.local_data_dir = root / "local";
    paths_.log_dir = root / "log";
  }

  Result<void> emit(std::string_view event, const Json& payload) override {
    // Events may arrive on a runtime thread while the test reads the list, so both sides take the
    // mutex.
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return {};
  }
  Result<void> emit_raw(std::string_view event, std::string payload_json) override {
    // Parsed and stored like any other event, so a test sees no difference between the two ways of
    // emitting.
    return emit(event, Json::parse(payload_json));
  }
  Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which the caller can inspect after the lock is released.
    return events_;
  }

  framework::AppIdentity identity_;
  framework::AppPaths paths_;

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> events_;
};

struct Answer {
  bool ok = false;
  std::string json_text;
  Json value() const { return Json::parse(json_text); }
  // The rejection text (empty for a success).
  std::string error() const {
    // Relies on a rejection being a JSON string, as start builds it for an unknown command.
    return ok ? std::string() : Json::parse(json_text).get<std::string>();
  }
};

// Calls through Plugin::invoke and waits for the answer.
class Harness {
 public:
  explicit Harness(std::unique_ptr<framework::Plugin> plugin, std::string version = "0.10.0")
      : app(dir_.path(), std::move(version)), plugin_(std::move(plugin)) {}
  // Runs before any member is destroyed. plugin_ is the first to go, so without the join a task
  // could still be using it.
  ~Harness() { runtime.join(); }

  Result<void> initialize(const Json& config = nullptr) {
    // The argument may be a temporary; the member lives on after this call, even if the
    // environment merely refers to it.
    config_ = config;
    framework::PluginEnv env{app, runtime, config_};
    return plugin_->initialize(env);
  }

  // Starts a call; `handled` says whether the plugin knew the command.
  std::future<Answer> start(std::string_view command, const Json& args, bool* handled = nullptr) {
    // Shared because the responder may be copied and may run after start has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    framework::Responder responder([promise](bool ok, std::string text) {
      promise->set_value(Answer{ok, std::move(text)});
    });
    bool known = plugin_->invoke(command, args, framework::CallContext{"main"}, responder);
    if (handled != nullptr) *handled = known;
    // Completes the future for an unknown command too, so a waiting caller is not stuck. A promise
    // takes one value: a plugin that returns false must not have answered, or set_value throws.
    if (!known) promise->set_value(Answer{false, Json("unknown command").dump()});
    return future;
  }

  Answer call(std::string_view command, const Json& args = Json::object()) {
    auto future = start(command, args);
    // Turns a lost answer into a test failure after a minute instead of a hang.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("no answer to " + std::string(command));
    }
    return future.get();
  }

  framework::Plugin& plugin() { return *plugin_; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  // Declared before app, whose constructor needs the path, and so destroyed last, after everything
  // that may use the folder.
  TempDir dir_;

 public:
  FakeApp app;
  framework::Runtime runtime{2};

 private:
  Json config_;
  std::unique_ptr<framework::Plugin> plugin_;
};

}  // namespace kavro::plugins::testing
