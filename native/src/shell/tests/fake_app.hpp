/*
 * Lets setup and window-event code run without Qt or a desktop. A test adds windows and sets the
 * failure switches, calls the code, then reads the journal and the public fields. The windows
 * write into the application's own journal, so their steps and the application's stand in one
 * sequence and their relative order can be checked.
 */
#pragma once
// A scripted application for the shell's logic: windows that record what was asked of them, plugin
// registration that can be told to fail, and a journal of every step in order.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kavro/framework/app.hpp"

namespace kavro::shell::testing {

using namespace kavro::framework;

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label, std::vector<std::string>& journal)
      : label_(std::move(label)), journal_(journal) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override {
    // Noted before the failure check, so the journal shows attempts, not successes. With fail_show
    // set, show_main_window still leaves "main.show" and then "main.focus", while visible keeps
    // its old value.
    journal_.push_back(label_ + ".show");
    if (fail_show) return make_error("show failed");
    visible = true;
    return {};
  }
  Result<void> hide() override {
    journal_.push_back(label_ + ".hide");
    visible = false;
    return {};
  }
  Result<void> set_focus() override {
    journal_.push_back(label_ + ".focus");
    focused = true;
    return {};
  }
  Result<void> close() override { return {}; }
  // Only noted: the window stays in the application's map and get_window still finds it.
  Result<void> destroy() override {
    journal_.push_back(label_ + ".destroy");
    return {};
  }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }

  bool visible = true;
  bool focused = false;
  bool fail_show = false;

 private:
  std::string label_;
  // Not owned. FakeApp declares its journal before windows_, so the windows are destroyed first.
  std::vector<std::string>& journal_;
};

class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Declines each call and leaves the responder unused; registration needs only the name.
  bool invoke(std::string_view, const Json&, const CallContext&, Responder) override {
    return false;
  }

 private:
  std::string name_;
};

class FakeApp : public App {
 public:
  FakeApp() : runtime_(2) {}

  FakeWindow& add_window(const std::string& label) {
    // A label used again destroys the earlier window, and references to it with it. Adding other
    // labels leaves references valid, since each window has its own allocation.
    windows_[label] = std::make_unique<FakeWindow>(label, journal);
    return *windows_[label];
  }

  // AppHandle
  Result<void> emit(std::string_view event, const Json& payload) override {
    // Both ways of emitting end in the same journal form: event "x" with {"a":1} becomes `emit x
    // {"a":1}`.
    return emit_raw(event, payload.dump());
  }
  Result<void> emit_raw(std::string_view event, std::string payload) override {
    journal.push_back("emit " + std::string(event) + " " + payload);
    return {};
  }
  Result<void> notify(std::string_view title, std::string_view body) override {
    journal.push_back("notify " + std::string(title) + "|" + std::string(body));
    return {};
  }
  const AppIdentity& identity() const override { return identity_; }
  const AppPaths& paths() const override { return paths_; }
  // Returns to the caller, so code after an exit request still runs in a test.
  void exit(int code) override {
    journal.push_back("exit " + std::to_string(code));
    exit_code = code;
  }

  // App
  StateRegistry& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  Result<void> register_plugin(std::unique_ptr<Plugin> plugin) override {
    std::string name(plugin->name());
    journal.push_back("plugin " + name);
    // A refused plugin is in the journal but not in plugins; it is destroyed on return.
    if (name == fail_plugin) return make_error("plugin " + name + " failed");
    plugins.push_back(std::move(plugin));
    return {};
  }
  Window* get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    // The map gives the windows sorted by label, not in order of creation.
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  Result<void> create_window(const WindowConfig& config) override {
    add_window(config.label);
    return {};
  }
  Result<void> create_tray(TrayConfig config) override {
    journal.push_back("tray " + config.id);
    if (fail_tray) return make_error("tray failed");
    // Kept with its callbacks, so a test can call them as the tray would. After a failure the
    // previous value remains.
    tray = std::move(config);
    return {};
  }
  bool tray_available() const override { return tray_host; }
  const AppContext& context() const override { return context_; }
  void set_env(const std::string& name, const std::string& value) override {
    journal.push_back("env " + name + "=" + value);
    env[name] = value;
  }

  std::vector<std::string> journal;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, std::string> env;
  std::string fail_plugin;
  bool fail_tray = false;
  // Independent of create_tray. When false, a close request for the main window leads to "exit 0"
  // instead of "main.hide".
  bool tray_host = true;
  // The start value differs from 0, so a clean exit can be told from none.
  int exit_code = -1;
  TrayConfig tray;
  // Public so that a test can set the default window icon; without one setup_app returns an error
  // before it creates the tray.
  AppContext context_;

 private:
  AppIdentity identity_{"com.kavronet.desktop.client", std::string("KAVRO"), "0.10.0"};
  AppPaths paths_;
  StateRegistry state_;
  Runtime runtime_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace kavro::shell::testing
