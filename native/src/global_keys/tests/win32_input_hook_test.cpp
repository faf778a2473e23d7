// The Windows hook for real (run under Wine in the Windows lane): injected keys reach the
// low-level keyboard hook on the listener thread.
#include <windows.h>

#include <gtest/gtest.h>

#include "kavro/global_keys/global_keys.hpp"
#include "test_support.hpp"

namespace kavro::global_keys {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

void send_keys(const std::vector<std::pair<WORD, bool>>& keys) {
  std::vector<INPUT> inputs;
  for (const auto& [vk, is_down] : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = is_down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(Win32InputHook, SeesInjectedKeysAndPassesThemOn) {
  LogCapture log;
  RecordingApp app;
  HotkeyService service;  // the platform's own hook
  ASSERT_TRUE(service.register_global_key(app, 1, "Ctrl+Shift+K").ok());
  ASSERT_TRUE(service.register_global_key(app, 99, "F9").ok());
  EXPECT_TRUE(log.contains("info [hotkeys] win32-ll listener thread spawned"));

  ASSERT_TRUE(probe_until_heard(app, 99, [] {
    send_keys({{VK_F9, true}, {VK_F9, false}});
  })) << "the low-level hook saw no key";

  send_keys({{VK_LCONTROL, true}, {'K', true}, {'K', false}, {VK_LCONTROL, false}});
  send_keys({{VK_LCONTROL, true},
             {VK_LSHIFT, true},
             {'K', true},
             {VK_LSHIFT, false},
             {VK_LCONTROL, false},
             {'K', false}});
  ASSERT_TRUE(app.wait_for([](const auto& ev) { return ev.size() >= 2; }));
  EXPECT_EQ(app.events(), (std::vector<Emitted>{down(1), up(1)}));
}

}  // namespace
}  // namespace kavro::global_keys
