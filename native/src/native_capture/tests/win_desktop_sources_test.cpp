// The Win32 desktop sources for real (under Wine in the Windows lane): windows made here are
// listed with their titles and owner, a tool window is not, and the ids parse back. A capture
// start answers a text when the system cannot capture (Wine has no Windows Graphics Capture).

#include <gtest/gtest.h>

#include <string>

#include "kavro/native_capture/platform_layers.hpp"
#include "kavro/native_capture/sources.hpp"

// windows.h last: its macros meet no other header.
#include <windows.h>

namespace kavro::native_capture {
namespace {

class OwnWindow {
 public:
  OwnWindow(const wchar_t* title, DWORD ex_style) {
    static const wchar_t* kClass = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"KavroSourcesTest";
      RegisterClassW(&wc);
      return L"KavroSourcesTest";
    }();
    hwnd_ = CreateWindowExW(ex_style, kClass, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                            200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

std::string id_of(HWND hwnd) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "window:0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return buf;
}

TEST(WinDesktopSources, ListsOwnWindowsAndMonitors) {
  OwnWindow plain(L"Окно KAVRO", 0);
  OwnWindow tool(L"tool", WS_EX_TOOLWINDOW);
  ASSERT_NE(plain.get(), nullptr);
  auto desktop = make_desktop_sources();
  auto list = list_capturable_windows(*desktop);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ((*list)[0].id, "monitor:1");

  const CapturableSource* own = nullptr;
  for (const auto& s : *list) {
    if (s.id == id_of(plain.get())) own = &s;
    EXPECT_NE(s.id, id_of(tool.get()));
  }
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->title, "Окно KAVRO");
  EXPECT_EQ(own->process_name, "native_capture_test.exe");

  auto target = parse_source_id(*desktop, own->id);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(*target, CaptureTarget{WindowTarget{reinterpret_cast<std::uintptr_t>(plain.get())}});
  EXPECT_EQ(desktop->source_width(*target).value(), 300u);
  EXPECT_EQ(desktop->source_height(*target).value(), 200u);
  EXPECT_EQ(window_process_id(*desktop, *target),
            static_cast<std::uint32_t>(GetCurrentProcessId()));

  auto monitor = parse_source_id(*desktop, "monitor:1");
  ASSERT_TRUE(monitor.ok());
  EXPECT_GT(desktop->source_width(*monitor).value(), 0u);
  EXPECT_GT(desktop->source_height(*monitor).value(), 0u);
}

TEST(WinDesktopSources, CaptureStartAnswersWhetherItRuns) {
  OwnWindow plain(L"capture me", 0);
  auto capture = make_screen_capture();
  auto session = capture->start(WindowTarget{reinterpret_cast<std::uintptr_t>(plain.get())},
                                {41000, false, PixelFormat::Bgra8},
                                [] { return std::unique_ptr<FrameHandler>(); });
  if (session.ok()) {
    EXPECT_TRUE((*session)->stop().ok());
  } else {
    EXPECT_EQ(session.error().rfind("Windows API error: ", 0), 0u) << session.error();
  }
}

}  // namespace
}  // namespace kavro::native_capture
