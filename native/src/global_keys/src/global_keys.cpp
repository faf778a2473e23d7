/*
 * Turns raw key events into hotkey events for the windows. Registration stores a binding and the
 * application handle, then starts a detached listener thread if none is running; the hook on that
 * thread feeds dispatch, which calls the key-down or key-up handler. A key-down updates the held
 * keys, looks for a binding, records its id as active and emits; a key-up works from the active
 * list instead of matching the accelerator again. The service and the listener share ownership of
 * one State, whose groups of fields have separate mutexes.
 */
#include "kavro/global_keys/global_keys.hpp"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "log.hpp"

namespace kavro::global_keys {

using detail::log;

// Each value has its own lock (never two at once, except registry then active on a key-up).
struct HotkeyService::State {
  explicit State(HookFactory factory) : make_hook(std::move(factory)) {}

  // Called for each listener start, so a restart gets its hook from the factory again.
  const HookFactory make_hook;

  mutable std::mutex registry_mutex;
  std::vector<HotkeyBinding> registry;  // registration order, one entry per id

  std::mutex app_mutex;
  AppHandle* app = nullptr;  // the first handle stored; kept for the whole run

  mutable std::mutex listener_mutex;
  std::condition_variable listener_ended;
  // Set together with hook when a listener starts and cleared together with it when that listener
  // ends.
  bool listener_started = false;
  std::shared_ptr<InputHook> hook;  // the running listener's hook, to stop it in tests

  std::mutex key_state_mutex;
  std::bitset<256> pressed;  // held non-modifier keys
  std::uint32_t mods = 0;    // held modifiers

  mutable std::mutex active_mutex;
  std::vector<ActiveHotkey> active;  // press order
};

namespace {

using State = HotkeyService::State;

void on_key_down(State& st, std::uint32_t vk) {
  std::uint32_t mods = 0;
  {
    std::lock_guard lock(st.key_state_mutex);
    // A modifier only changes the mask and fires nothing, so it must be down before the main key:
    // M followed by Ctrl does not trigger Ctrl+M.
    if (std::uint32_t bit = modifier_bit(vk)) {
      st.mods |= bit;
      return;
    }
    if (st.pressed.test(vk)) return;  // auto-repeat: one event per physical press
    st.pressed.set(vk);
    mods = st.mods;
  }

  std::optional<std::uint32_t> id;
  {
    std::lock_guard lock(st.registry_mutex);
    // The masks must be equal: with Ctrl and Shift held the mask is 6, and a binding with 2 does
    // not match. If two ids share an accelerator, the one registered earlier wins and the other
    // gets no event.
    auto it = std::find_if(st.registry.begin(), st.registry.end(),
                           [&](const HotkeyBinding& b) { return b.key == vk && b.mods == mods; });
    if (it != st.registry.end()) id = it->id;
  }
  if (!id) return;

  {
    std::lock_guard lock(st.active_mutex);
    auto it = std::find_if(st.active.begin(), st.active.end(),
                           [&](const ActiveHotkey& a) { return a.id == *id; });
    if (it != st.active.end()) {
      // An id has at most one active entry. If it was bound to another key while the old one was
      // held, the entry follows the new key, whose release then ends it.
      it->key = vk;
    } else {
      st.active.push_back({*id, vk});
    }
  }

  // The active entry is already recorded, so the key-up is still sent when the emit below fails.
  std::lock_guard lock(st.app_mutex);
  if (!st.app) {
    log()->error("[hotkeys] app handle not set, cannot emit");
    return;
  }
  log()->info("[hotkeys] keypress {} mods={} => emit id={}", key_name(vk), format_mods(mods), *id);
  if (auto sent = st.app->emit(kKeyEvent, Json(*id)); !sent) {
    log()->error("[hotkeys] emit failed: {}", sent.error());
  }
}

void on_key_up(State& st, std::uint32_t vk) {
  {
    std::lock_guard lock(st.key_state_mutex);
    // For an ordinary key the bit is 0 and the mask stays as it is; a modifier was not put into
    // pressed, so the reset does nothing for it.
    st.mods &= ~modifier_bit(vk);
    st.pressed.reset(vk);
  }

  std::vector<std::uint32_t> ids;
  {
    // Both locks are held so that the ids are chosen and removed against one view of the two
    // lists. Other code that needs both must take them in this order, or the threads could
    // deadlock.
    std::lock_guard registry_lock(st.registry_mutex);
    std::lock_guard active_lock(st.active_mutex);
    ids = released_hotkey_ids(st.registry, vk, st.active);
    // Removing the entries in the same step gives one release per press: a repeated key-up finds
    // nothing.
    std::erase_if(st.active, [&](const ActiveHotkey& a) {
      return std::find(ids.begin(), ids.end(), a.id) != ids.end();
    });
  }
  if (ids.empty()) return;

  std::lock_guard lock(st.app_mutex);
  if (!st.app) return;
  for (std::uint32_t id : ids) {
    log()->info("[hotkeys] keyrelease {} => emit up id={}", key_name(vk), id);
    if (auto sent = st.app->emit(kKeyUpEvent, Json(id)); !sent) {
      log()->error("[hotkeys] emit up failed: {}", sent.error());
    }
  }
}

void dispatch(State& st, const InputEvent& event) {
  // This also guards the bitset, whose test, set and reset throw std::out_of_range from position
  // 256 on.
  if (event.vk >= 256) return;  // not a virtual-key code: no binding can name it
  switch (event.kind) {
    case InputKind::KeyDown:
      on_key_down(st, event.vk);
      break;
    case InputKind::KeyUp:
      on_key_up(st, event.vk);
      break;
    case InputKind::Mouse:
      break;
  }
}

// Body of "kavr-global-keys". Holds the state alive on its own: the thread is detached.
void global_key_listener(std::shared_ptr<State> st, std::shared_ptr<InputHook> hook) {
  detail::set_current_thread_name(kListenerThreadName);
  State& state = *st;
  // Blocks until the hook's loop ends. The lambda can borrow the state because st keeps it alive
  // beyond this call.
  Result<void> ran = hook->run([&state](const InputEvent& e) { dispatch(state, e); });
  if (!ran) {
    log()->error("[hotkeys] {} listen failed: {}", hook->short_name(), ran.error());
  } else {
    log()->warn("[hotkeys] {} listener ended", hook->short_name());
  }
  // Whatever ended the listener, the next registration must be able to start another.
  std::lock_guard lock(st->listener_mutex);
  // The hook pointer identifies the listener, so one that is ending cannot clear the record of a
  // newer one.
  if (st->hook == hook) {
    st->listener_started = false;
    st->hook.reset();
  }
  st->listener_ended.notify_all();
}

}  // namespace

// With ids 5 and 3 registered in that order and 9, 3, 5 active on the released key, the result is
// 5, 3, 9. The second loop skips registered ids, so none is listed twice.
std::vector<std::uint32_t> released_hotkey_ids(const std::vector<HotkeyBinding>& registry,
                                               std::uint32_t key,
                                               const std::vector<ActiveHotkey>& active) {
  auto is_released = [&](std::uint32_t id) {
    return std::any_of(active.begin(), active.end(),
                       [&](const ActiveHotkey& a) { return a.id == id && a.key == key; });
  };
  std::vector<std::uint32_t> ids;
  for (const HotkeyBinding& b : registry) {
    if (is_released(b.id)) ids.push_back(b.id);
  }
  for (const ActiveHotkey& a : active) {
    bool registered = std::any_of(registry.begin(), registry.end(),
                                  [&](const HotkeyBinding& b) { return b.id == a.id; });
    if (a.key == key && !registered) ids.push_back(a.id);
  }
  return ids;
}

HotkeyService::HotkeyService(HookFactory make_hook)
    : state_(std::make_shared<State>(std::move(make_hook))) {}

HotkeyService::~HotkeyService() {
  // Waits (boundedly) for a stopped listener, so that it never outlives what it logs through.
  std::unique_lock lock(state_->listener_mutex);
  // A null hook means that no listener is running and there is nothing to wait for.
  if (!state_->hook) return;
  state_->hook->request_stop();
  // The wait gives up the mutex, which the listener needs to reset hook.
  state_->listener_ended.wait_for(lock, std::chrono::seconds(5), [&] { return !state_->hook; });
}

HotkeyService& HotkeyService::global() {
  // Never destroyed: the listener thread uses it until the process ends.
  static auto* service = new HotkeyService();
  return *service;
}

Result<void> HotkeyService::register_global_key(AppHandle& app, std::uint32_t id,
                                                const std::string& shortcut) {
  // Parsing comes before any change, so a bad shortcut leaves the id's earlier binding in place.
  auto parsed = parse_accelerator(shortcut);
  if (!parsed) return make_error(parsed.error());
  const Accelerator acc = *parsed;
  log()->info("[hotkeys] register id={} shortcut=\"{}\" => key={} mods={}", id, shortcut,
              key_name(acc.key), format_mods(acc.mods));

  {
    std::lock_guard lock(state_->registry_mutex);
    // Registering an id again moves it to the end: after 1, 2 and then 1 again the order is 2, 1.
    // This counts when two ids share an accelerator.
    std::erase_if(state_->registry, [&](const HotkeyBinding& b) { return b.id == id; });
    state_->registry.push_back({acc.key, id, acc.mods});
  }
  {
    std::lock_guard lock(state_->app_mutex);
    if (!state_->app) state_->app = &app;
  }

  std::lock_guard lock(state_->listener_mutex);
  if (state_->listener_started) return {};
  std::shared_ptr<InputHook> hook = state_->make_hook();
  try {
    std::thread(global_key_listener, state_, hook).detach();
  } catch (const std::system_error& e) {
    // The binding stays stored and the flag is still false, so the next valid registration tries
    // to start the thread again.
    return make_error(e.code().message());
  }
  // The mutex is still held from the check above. A listener whose hook fails at once waits for
  // it, then clears both fields; without the lock the flag could end up set with no thread
  // running.
  state_->listener_started = true;
  state_->hook = hook;
  log()->info("[hotkeys] {} listener thread spawned", hook->short_name());
  return {};
}

void HotkeyService::unregister_all_global_keys() {
  std::size_t count = 0;
  {
    std::lock_guard lock(state_->registry_mutex);
    count = state_->registry.size();
  }
  log()->info("[hotkeys] unregister_all ({} hotkeys)", count);
  {
    std::lock_guard lock(state_->registry_mutex);
    state_->registry.clear();
  }
  {
    std::lock_guard lock(state_->key_state_mutex);
    state_->pressed.reset();
    state_->mods = 0;
  }
  // Active ids stay until their key comes up: a push-to-talk held across this call still gets
  // its release and can never stick.
}

// Takes the same path as the listener's events, so a test can feed keys without a hook.
void HotkeyService::global_key_callback(const InputEvent& event) { dispatch(*state_, event); }

std::vector<HotkeyBinding> HotkeyService::bindings() const {
  // The copy is made under the lock, so the caller can read it while registrations go on.
  std::lock_guard lock(state_->registry_mutex);
  return state_->registry;
}

std::vector<ActiveHotkey> HotkeyService::active_hotkeys() const {
  std::lock_guard lock(state_->active_mutex);
  return state_->active;
}

bool HotkeyService::listener_started() const {
  std::lock_guard lock(state_->listener_mutex);
  return state_->listener_started;
}

Result<void> register_global_key(AppHandle& app, std::uint32_t id, const std::string& shortcut) {
  return HotkeyService::global().register_global_key(app, id, shortcut);
}

void unregister_all_global_keys() { HotkeyService::global().unregister_all_global_keys(); }

}  // namespace kavro::global_keys
