#pragma once
// The setup hook and the handlers that make the program live in the tray: a close request hides a
// window, the tray shows the main window again or ends the program.

#include <functional>
#include <memory>
#include <string_view>

#include "kavro/framework/app.hpp"

namespace kavro::shell {

using framework::App;

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kTrayId = "main-tray";
// Windows of one incoming call each: closing one ends it for real.
inline constexpr std::string_view kIncomingCallPrefix = "incoming-call-";
inline constexpr const char* kWebviewArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kWebviewArgsValue = "--autoplay-policy=no-user-gesture-required";

// What the setup hook registers at run time. Factories so that tests can count and fail them.
struct SetupDeps {
  std::function<std::unique_ptr<framework::Plugin>()> process_plugin;
  std::function<std::unique_ptr<framework::Plugin>()> shell_plugin;
  std::function<std::unique_ptr<framework::Plugin>()> global_shortcut_plugin;
  std::function<std::unique_ptr<framework::Plugin>()> notification_plugin;
  std::function<Result<void>(App&)> setup_notifications;
};

Result<void> setup_app(App& app, const SetupDeps& deps);

void show_main_window(App& app);
void on_tray_menu_event(App& app, const framework::MenuEvent& event);
void on_tray_icon_event(App& app, const framework::TrayIconEvent& event);
// A close request hides the window, so that the tray brings it back; where no tray host exists it
// would be out of reach, and closing the main window ends the program instead.
void on_window_event(App& app, framework::Window& window, const framework::WindowEvent& event);

}  // namespace kavro::shell
