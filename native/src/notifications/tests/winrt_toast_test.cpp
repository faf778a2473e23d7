// The Windows Runtime toast path for real (under Wine in the Windows lane). Wine has no toast or
// XML document classes, so the toast fails with "class not registered" and the plugin shows it.
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "kavro/notifications/notifications.hpp"

namespace kavro::notifications {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WinRtToasts, FallBackToThePluginWhenWindowsRefuses) {
  if (!running_under_wine()) GTEST_SKIP() << "on Windows the toast is really shown";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (std::vector<std::string> lines :
       {std::vector<std::string>{"one"}, std::vector<std::string>{"one", "two & three"}}) {
    PluginApp app;
    LogCapture log;
    auto r = show_message_notifications(app, "Анна", lines);
    EXPECT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(app.shown.size(), 1u);
    auto logged = log.lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("warning [notify] toast failed: ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find("0x80040154"), std::string::npos)
        << "REGDB_E_CLASSNOTREG: " << logged[0];
  }
}

}  // namespace
}  // namespace kavro::notifications
