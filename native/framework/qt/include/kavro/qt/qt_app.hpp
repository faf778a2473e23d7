#pragma once
// The running Qt application: the implementation of framework::App.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kavro/framework/app.hpp"

class QApplication;
class QWebEngineProfile;

namespace kavro::qt {

class WebWindow;
class TrayIcon;
class AppSchemeHandler;
class SingleInstance;

class QtApp final : public framework::App {
 public:
  ~QtApp() override;

  // AppHandle
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_raw(std::string_view event, std::string payload_json) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<void> notify_with_click(std::string_view title, std::string_view body,
                                 const Json& on_click) override;
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int code) override;

  // App
  framework::StateRegistry& state() override { return state_; }
  framework::Runtime& runtime() override { return *runtime_; }
  Result<void> register_plugin(std::unique_ptr<framework::Plugin> plugin) override;
  framework::Window* get_window(std::string_view label) override;
  std::vector<framework::Window*> windows() override;
  Result<void> create_window(const framework::WindowConfig& config) override;
  Result<void> create_tray(framework::TrayConfig config) override;
  bool tray_available() const override;
  const framework::AppContext& context() const override { return context_; }
  void set_env(const std::string& name, const std::string& value) override;

  // Creates the configured windows, runs the setup hook and then `on_ready`, and runs the event
  // loop until exit(); returns the exit code. Before returning it closes the windows and the web
  // engine, so that the pages' storage is on disk (bounded in time).
  int run(std::function<void(QtApp&)> on_ready = nullptr);

  // Handles one page call from a window (permission check, plugins, command handler).
  void dispatch_invoke(WebWindow& from, bool local_content, const std::string& command,
                       const std::string& args_json, framework::Responder responder);

  // Runs `fn` on the UI thread (now, when called there).
  void post_to_ui(std::function<void()> fn);

  framework::Plugin* find_plugin(std::string_view name);
  QWebEngineProfile* profile() const { return profile_; }
  // (plugin name, page script) of every plugin, in registration order.
  std::vector<std::pair<std::string, std::string>> plugin_scripts();
  // Hands a window event to the installed handler.
  void window_event(framework::Window& window, const framework::WindowEvent& event);
  // Takes the window out of the application (UI thread): it is hidden, gets the Destroyed event,
  // is deleted once control is back in the event loop, and the remaining windows are told. A
  // window already taken out is left alone.
  void destroy_window(WebWindow& window);
  TrayIcon* tray() const { return tray_.get(); }

 private:
  friend class AppBuilder;
  QtApp(framework::AppContext context, int& argc, char** argv);
  Result<void> init_plugin(framework::Plugin& plugin);
  void create_configured_windows_and_setup();
  void fatal(const std::string& message);
  void claim_profile();
  void close_web_engine(int code);

  framework::AppContext context_;
  framework::AppIdentity identity_;
  framework::AppPaths paths_;
  framework::StateRegistry state_;
  std::unique_ptr<framework::Runtime> runtime_;
  std::recursive_mutex ui_mutex_;  // posting to the UI thread vs. its end at exit
  bool ui_closed_ = false;
  std::unique_ptr<QApplication> qapp_;
  std::unique_ptr<SingleInstance> single_instance_;
  QWebEngineProfile* profile_ = nullptr;
  std::pair<std::string, bool> profile_move_note_;  // what moving an old profile did, whether it
                                                    // failed: logged once the log is set up
  std::unique_ptr<AppSchemeHandler> scheme_handler_;

  std::mutex plugins_mutex_;  // guards plugins_ (run-time registration vs worker lookups)
  std::vector<std::unique_ptr<framework::Plugin>> plugins_;
  framework::InvokeHandler invoke_;
  framework::SetupHook setup_;
  framework::WindowEventHandler window_event_;
  std::function<void(framework::App&)>
      second_instance_;  // a later start asked this copy to show itself

  mutable std::mutex windows_mutex_;  // guards the list; windows are made on the UI thread
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::unique_ptr<TrayIcon> tray_;
  std::atomic<bool> exiting_{false};
};

}  // namespace kavro::qt
