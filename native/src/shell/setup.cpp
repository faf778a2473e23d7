#include "setup.hpp"

#include <spdlog/spdlog.h>

#include "kavro/log/log.hpp"
#include "kavro/native_capture/native_capture_state.hpp"

namespace kavro::shell {
namespace {

Result<void> register_plugin(App& app,
                             const std::function<std::unique_ptr<framework::Plugin>()>& make) {
  if (!make) return make_error("plugin factory missing");
  return app.register_plugin(make());
}

}  // namespace

Result<void> setup_app(App& app, const SetupDeps& deps) {
  // 1. The screen share's state, empty; the capture commands look it up.
  app.state().manage(std::make_shared<native_capture::NativeCaptureState>());

  // 2. Only web views created from now on see it (the main window's already exists).
  app.set_env(kWebviewArgsVariable, kWebviewArgsValue);

  // 3.-5. Process (restart), shell (links), global shortcuts (registered without shortcuts).
  if (auto r = register_plugin(app, deps.process_plugin); !r) return r;
  if (auto r = register_plugin(app, deps.shell_plugin); !r) return r;
  if (auto r = register_plugin(app, deps.global_shortcut_plugin); !r) return r;

  // 6. The tray menu.
  std::vector<framework::MenuItem> menu = {
      {"show", "Открыть KAVRO", true, ""},
      {"quit", "Выход", true, ""},
  };

  // 7. The tray uses the default window icon.
  const auto& icon = app.context().default_window_icon;
  if (!icon) return make_error("no default window icon");

  // 8. The tray icon; the menu opens on a right click only.
  framework::TrayConfig tray;
  tray.id = kTrayId;
  tray.icon = *icon;
  tray.tooltip = "KAVRO";
  tray.menu = std::move(menu);
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  if (auto r = app.create_tray(std::move(tray)); !r) return r;

  // 9. Web notifications of the page go through the notification plugin.
  if (auto r = register_plugin(app, deps.notification_plugin); !r) return r;

  // 10. The toast identity; a failure only costs the toasts their identity.
  if (deps.setup_notifications) {
    if (auto r = deps.setup_notifications(app); !r) {
      log::logger(log::kLibTarget)->warn("[notify] setup failed: {}", r.error());
    }
  }
  return {};
}

void show_main_window(App& app) {
  framework::Window* main = app.get_window(kMainWindowLabel);
  if (!main) return;
  (void)main->show();
  (void)main->set_focus();  // asked for even when showing failed
}

void on_tray_menu_event(App& app, const framework::MenuEvent& event) {
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(App& app, const framework::TrayIconEvent& event) {
  if (event.kind == framework::TrayIconEventKind::Click &&
      event.button == framework::MouseButton::Left && event.state == framework::ButtonState::Up) {
    show_main_window(app);
  }
}

void on_window_event(App& app, framework::Window& window, const framework::WindowEvent& event) {
  if (event.kind != framework::WindowEventKind::CloseRequested) return;
  // An incoming-call window serves one call: kept hidden, every call would leave a web view
  // behind. The framework destroys it when the close goes through.
  if (window.label().starts_with(kIncomingCallPrefix)) return;
  if (event.prevent_close) *event.prevent_close = true;
  if (window.label() == kMainWindowLabel && !app.tray_available()) {
    log::logger(log::kLibTarget)
        ->info("no tray on this desktop: closing the main window ends the program");
    app.exit(0);
    return;
  }
  (void)window.hide();
}

}  // namespace kavro::shell
