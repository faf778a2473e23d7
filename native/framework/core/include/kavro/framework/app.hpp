#pragma once
// The running application as the shell sees it: windows, tray, run-time plugins and managed state
// on top of AppHandle. The Qt application implements it; the shell's own logic is written against
// this interface so that it is tested without a display.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/context.hpp"
#include "kavro/framework/managed_state.hpp"
#include "kavro/framework/plugin.hpp"
#include "kavro/framework/runtime.hpp"

namespace kavro::framework {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> close() = 0;  // a close request: goes through the close-requested event
  // Closes for real, without a close request: the window and its web view go, and the remaining
  // windows get the event "kavro://window-destroyed" {label}.
  virtual Result<void> destroy() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };

// Sent to every remaining window when one is destroyed (a close request that was not prevented,
// or a destroy), with the payload {label}.
inline constexpr const char* kWindowDestroyedEvent = "kavro://window-destroyed";

struct WindowEvent {
  WindowEventKind kind;
  // Only for CloseRequested: a handler sets it to keep the window.
  bool* prevent_close = nullptr;
};

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::string accelerator;  // empty: none
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

class App;

struct TrayConfig {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool show_menu_on_left_click = false;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

class App : public AppHandle {
 public:
  virtual StateRegistry& state() = 0;
  virtual Runtime& runtime() = 0;
  // A plugin added at run time (from the setup hook): initialised at once.
  virtual Result<void> register_plugin(std::unique_ptr<Plugin> plugin) = 0;
  virtual Window* get_window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Whether a tray host shows the tray icon now: many Linux desktops have none, and a window
  // hidden there could never be brought back.
  virtual bool tray_available() const = 0;
  virtual const AppContext& context() const = 0;
  // Sets a variable in this process's environment (seen by web views created afterwards).
  virtual void set_env(const std::string& name, const std::string& value) = 0;
};

// One page call as the command router sees it.
struct Invocation {
  std::string command;
  Json args;
  std::string window_label;
  Responder responder;
};

using InvokeHandler = std::function<bool(App&, Invocation&)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, const WindowEvent&)>;

}  // namespace kavro::framework
