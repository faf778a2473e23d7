/*
 * Pins the toast identity calls where there is no Windows: both setters report success, even for
 * paths that do not exist, while current_exe_path must still name a real file.
 */
#include <gtest/gtest.h>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {
namespace {

TEST(ToastIdentityWithoutWindows, RegistersNothingAndSucceeds) {
  EXPECT_TRUE(register_app_user_model("net.kavro.app", "KAVRO", "/nonexistent/kavro",
                                      "/nonexistent/icons/icon.ico")
                  .ok());
  EXPECT_TRUE(set_process_app_user_model_id("net.kavro.app").ok());
  auto exe = current_exe_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

}  // namespace
}  // namespace kavro::windows_toast_setup
