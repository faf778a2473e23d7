#pragma once
// Assembles the application on Qt: plugins in registration order, the command handler, the setup
// hook and the window-event handler. build() creates the Qt runtime; run() hands the main thread to
// the event loop, creating the configured windows and then calling the setup hook once it is ready.

#include <memory>
#include <vector>

#include "kavro/framework/app.hpp"

namespace kavro::qt {

class QtApp;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(const AppBuilder&) = delete;
  AppBuilder& operator=(const AppBuilder&) = delete;

  AppBuilder& plugin(std::unique_ptr<framework::Plugin> plugin);
  AppBuilder& invoke_handler(framework::InvokeHandler handler);
  AppBuilder& setup(framework::SetupHook hook);
  AppBuilder& on_window_event(framework::WindowEventHandler handler);
  // Runs on the UI thread when the program is started again on the same profile (that start ends).
  AppBuilder& on_second_instance(std::function<void(framework::App&)> handler);

  // Names of the registered plugins, in order.
  std::vector<std::string> plugin_names() const;

  // Creates the Qt application and initialises the plugins in order; the first plugin that fails
  // fails the build. argc/argv must outlive the application.
  Result<std::unique_ptr<QtApp>> build(framework::AppContext context, int& argc, char** argv);

 private:
  std::vector<std::unique_ptr<framework::Plugin>> plugins_;
  framework::InvokeHandler invoke_;
  framework::SetupHook setup_;
  framework::WindowEventHandler window_event_;
  std::function<void(framework::App&)> second_instance_;
};

// Registers the application's URL scheme; must run before any Qt application object exists.
void register_app_scheme();

}  // namespace kavro::qt
