/*
 * Reports key presses, key releases and mouse activity to one receiver through Windows low-level
 * hooks. run() publishes the receiver, installs both hooks and pumps messages; the hook procedures
 * turn notifications into InputEvents and call the receiver on that same thread. request_stop()
 * ends the pump from another thread with a flag and a posted WM_QUIT.
 */
#include "win32_input_hook.hpp"

#include <windows.h>

#include <string>

namespace kavro::global_keys::detail {

namespace {

// The process-wide receiver of hook events: the hook procedures have no user pointer. A later
// listener replaces the receiver of an earlier one. Only the listener thread calls it.
std::atomic<const InputReceiver*> g_receiver{nullptr};

LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const InputReceiver* receiver = g_receiver.load(std::memory_order_acquire);
    if (receiver && info) {
      InputEvent event;
      bool known = true;
      switch (wparam) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
          event.kind = InputKind::KeyDown;
          break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
          event.kind = InputKind::KeyUp;
          break;
        default:
          known = false;
      }
      event.vk = info->vkCode;
      if (known) (*receiver)(event);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The event carries no button or position: it only says that the mouse did something.
LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const InputReceiver* receiver = g_receiver.load(std::memory_order_acquire);
    if (receiver) (*receiver)(InputEvent{InputKind::Mouse, 0});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Removes its hook on every way out of run(), so a failed mouse hook also takes the keyboard hook
// down again.
struct HookCloser {
  HHOOK hook = nullptr;
  ~HookCloser() {
    if (hook) UnhookWindowsHookEx(hook);
  }
};

}  // namespace

Result<void> Win32InputHook::run(const InputReceiver& receiver) {
  MSG msg;
  // Makes sure this thread has a message queue before anyone posts to it.
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  thread_id_.store(GetCurrentThreadId());
  g_receiver.store(&receiver, std::memory_order_release);

  HookCloser keyboard{SetWindowsHookExA(WH_KEYBOARD_LL, keyboard_proc, nullptr, 0)};
  if (!keyboard.hook) {
    return make_error("keyboard hook failed (GetLastError " + std::to_string(GetLastError()) + ")");
  }
  HookCloser mouse{SetWindowsHookExA(WH_MOUSE_LL, mouse_proc, nullptr, 0)};
  if (!mouse.hook) {
    return make_error("mouse hook failed (GetLastError " + std::to_string(GetLastError()) + ")");
  }

  while (!stop_.load()) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got == -1) {
      return make_error("GetMessage failed (GetLastError " + std::to_string(GetLastError()) + ")");
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Clears the slot only if it still holds this receiver, so a listener that has replaced it keeps
  // its events.
  const InputReceiver* mine = &receiver;
  g_receiver.compare_exchange_strong(mine, nullptr);
  return {};
}

void Win32InputHook::request_stop() {
  // The flag goes first. If run() has not stored its thread id yet, nothing is posted, but run()
  // stores the id before it tests the flag and so never starts to wait.
  stop_.store(true);
  if (unsigned long id = thread_id_.load()) PostThreadMessageA(id, WM_QUIT, 0, 0);
}

}  // namespace kavro::global_keys::detail
