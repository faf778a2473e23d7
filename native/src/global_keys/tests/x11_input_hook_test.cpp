// The X11 hook for real: needs an X server (the desktop suite runs it under Xvfb) and xdotool.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kavro/global_keys/global_keys.hpp"
#include "test_support.hpp"
#include "x11_input_hook.hpp"

extern char** environ;

namespace kavro::global_keys {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

bool have_program(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs xdotool with `args` and waits for it.
bool xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = "xdotool";
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mapped window of another client that holds the keyboard focus and records its key presses.
class FocusedWindow {
 public:
  FocusedWindow() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(dpy_, win_);
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~FocusedWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  bool focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    return w == win_;
  }
  // Key presses of `keysym` that reached this window so far.
  int presses_of(KeySym keysym) {
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == keysym) ++presses_;
    }
    return presses_;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  int presses_ = 0;
};

TEST(X11InputHook, TranslatesKeysymsToVirtualKeys) {
  const std::vector<std::pair<KeySym, std::uint32_t>> cases = {
      {XK_k, 'K'},         {XK_K, 'K'},
      {XK_7, '7'},         {XK_F5, 116},
      {XK_F13, 124},       {XK_KP_3, 99},
      {XK_KP_End, 35},     {XK_Return, 13},
      {XK_KP_Enter, 13},   {XK_Control_L, 162},
      {XK_Control_R, 163}, {XK_Shift_R, 161},
      {XK_Alt_L, 164},     {XK_ISO_Level3_Shift, 165},
      {XK_Super_L, 91},    {XK_Super_R, 92},
      {XK_equal, 187},     {XK_grave, 192},
      {XK_backslash, 220}, {XK_apostrophe, 222},
      {XK_space, 32},      {XK_Escape, 27},
      {XK_Prior, 33},      {XK_KP_Add, 107},
      {XK_Cyrillic_ka, 0},
  };
  for (const auto& [sym, vk] : cases) EXPECT_EQ(detail::keysym_to_vk(sym), vk) << sym;
}

TEST(X11InputHook, HotkeyFiresWhileAnotherWindowHasTheFocus) {
  if (!std::getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (the desktop suite runs this under Xvfb)";
  if (!have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";

  LogCapture log;
  RecordingApp app;
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  HotkeyService service;  // the platform's own hook
  ASSERT_TRUE(service.register_global_key(app, 1, "Ctrl+Shift+K").ok());
  ASSERT_TRUE(service.register_global_key(app, 99, "F9").ok());
  EXPECT_TRUE(log.contains("info [hotkeys] x11-xi2 listener thread spawned"));

  ASSERT_TRUE(probe_until_heard(app, 99, [] {
    ASSERT_TRUE(xdotool({"key", "F9"}));
  })) << "the X11 hook saw no key";
  ASSERT_TRUE(window.focused());

  // K with Ctrl alone: nothing. Then Ctrl+Shift+K, modifiers released before K.
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "keydown", "k", "keyup", "k", "keyup", "ctrl"}));
  ASSERT_TRUE(xdotool(
      {"keydown", "ctrl", "keydown", "shift", "keydown", "k", "keyup", "shift", "keyup", "ctrl"}));
  ASSERT_TRUE(app.wait_for([](const auto& ev) { return !ev.empty(); }));
  EXPECT_EQ(app.events(), std::vector<Emitted>{down(1)});
  ASSERT_TRUE(xdotool({"keyup", "k"}));
  ASSERT_TRUE(app.wait_for([](const auto& ev) { return ev.size() >= 2; }));
  EXPECT_EQ(app.events(), (std::vector<Emitted>{down(1), up(1)}));

  // Keys are observed, not taken: the focused window got both presses of K.
  EXPECT_EQ(window.presses_of(XK_k), 2);
}

}  // namespace
}  // namespace kavro::global_keys
