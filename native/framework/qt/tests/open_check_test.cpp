#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kavro/qt/desktop_plugins.hpp"

namespace kavro::qt {
namespace {

TEST(ShellOpen, OnlyWebMailPhoneAndExistingFiles) {
  auto file = std::filesystem::temp_directory_path() / "kavro-open-check.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://kavro.example/path?q=1", true},
      {"http://127.0.0.1:8790/", true},
      {"mailto:someone@example.com", true},
      {"tel:+79990001122", true},
      {file.string(), true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"smb://server/share", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"https://", false},
      {"/no/such/file", false},
      {"relative/path.txt", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_openable(c.target).ok(), c.allowed) << c.target;
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kavro::qt
