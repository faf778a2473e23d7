/*
 * Runs normalize_windows_path over a table of input and expected output pairs, comparing plain
 * strings without touching the file system.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {
namespace {

TEST(NormalizeWindowsPath, DropsVerbatimPrefixesAndTurnsSlashes) {
  // The UNC form must regain its two leading backslashes, while lower-case `unc` loses just the
  // four characters of `\\?\`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Program Files\KAVRO\kavro.exe)", R"(C:\Program Files\KAVRO\kavro.exe)"},
      {R"(\\?\UNC\server\share\KAVRO\kavro.exe)", R"(\\server\share\KAVRO\kavro.exe)"},
      {"/work/main/native/icons/icon.ico", R"(\work\main\native\icons\icon.ico)"},
      {R"(\\?\C:/mixed/slashes)", R"(C:\mixed\slashes)"},
      {R"(\\server\share\x)", R"(\\server\share\x)"},
      // Only the exact prefixes count.
      {R"(\\?\unc\server)", R"(unc\server)"},
      {R"(\\?)", R"(\\?)"},
      {R"(C:\Пользователи\Иван)", R"(C:\Пользователи\Иван)"},
      {"", ""},
  };
  // Streaming the input identifies the failing pair, since all pairs share one assertion.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_windows_path(in), out) << in;
}

}  // namespace
}  // namespace kavro::windows_toast_setup
