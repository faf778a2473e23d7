#pragma once
// Global hotkeys that work while the program's windows are unfocused.
//
// Commands (the router injects the application handle):
//   register_global_key(app, id, shortcut)  -> null, or the parse / thread error text
//   unregister_all_global_keys()            -> null
// Events sent to every window through the stored handle: "kavr-global-key" when a binding's
// accelerator goes down, "kavr-global-key-up" when its main key comes up; payload: the bare id.
//
// The first registration that parses starts the detached listener thread "kavr-global-keys",
// which runs the input hook until the process ends. If the hook fails or its loop ends, the
// listener clears its flag and the next registration starts a fresh one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/result.hpp"
#include "kavro/global_keys/accelerator.hpp"
#include "kavro/global_keys/input_hook.hpp"

namespace kavro::global_keys {

using framework::AppHandle;

inline constexpr const char* kLogTarget = "kavronet_desktop_lib::global_keys";
inline constexpr const char* kListenerThreadName = "kavr-global-keys";
inline constexpr const char* kKeyEvent = "kavr-global-key";
inline constexpr const char* kKeyUpEvent = "kavr-global-key-up";

struct HotkeyBinding {
  std::uint32_t key = 0;
  std::uint32_t id = 0;
  std::uint32_t mods = 0;
  bool operator==(const HotkeyBinding&) const = default;
};

// An id whose press was announced, with the main key whose release ends it. The key is kept so
// that the release is sent even when the binding was cleared or changed while the key was held.
struct ActiveHotkey {
  std::uint32_t id = 0;
  std::uint32_t key = 0;
  bool operator==(const ActiveHotkey&) const = default;
};

// Ids of the active hotkeys ended by releasing `key`: those still registered in registry order,
// then the ones no longer registered in the order they were pressed. Modifiers are not compared.
std::vector<std::uint32_t> released_hotkey_ids(const std::vector<HotkeyBinding>& registry,
                                               std::uint32_t key,
                                               const std::vector<ActiveHotkey>& active);

// The registry, the stored handle, the listener flag, the held-key state and the active ids.
// The program uses the one process-wide instance (global()); tests make their own with a
// scripted hook. Every method is thread-safe.
class HotkeyService {
 public:
  using HookFactory = std::function<std::unique_ptr<InputHook>()>;

  explicit HotkeyService(HookFactory make_hook = make_default_input_hook);
  // Asks a running listener's hook to stop (the listener keeps its own reference to the state).
  ~HotkeyService();
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  static HotkeyService& global();

  // `app` must outlive the listener: the first handle stored is kept for the whole run.
  Result<void> register_global_key(AppHandle& app, std::uint32_t id, const std::string& shortcut);
  void unregister_all_global_keys();

  // The key callback: what the hook delivers on the listener thread. Never blocks on the page.
  void global_key_callback(const InputEvent& event);

  std::vector<HotkeyBinding> bindings() const;
  std::vector<ActiveHotkey> active_hotkeys() const;
  bool listener_started() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The commands, on the process-wide service.
Result<void> register_global_key(AppHandle& app, std::uint32_t id, const std::string& shortcut);
void unregister_all_global_keys();

}  // namespace kavro::global_keys
