/*
 * Checks the quoting of Windows command-line arguments, the command built to show a saved file in
 * the file manager, and the launching of detached programs. Quoting is compared as plain text on
 * every platform, while the other tests choose their expectations by platform. The file manager
 * test passes in a launcher that only records its arguments, so no window opens.
 */
#include "kavro/downloads/reveal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace kavro::downloads {
namespace {

TEST(Reveal, QuotesWindowsArgumentsAsTheRuntimeSplitsThem) {
  // Each pair is a raw argument and its expected form. Backslashes are doubled only where a quote
  // mark follows: one backslash and a quote become three backslashes and a quote, and the last
  // backslash of a quoted folder is doubled so that it does not escape the closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/select,", "/select,"},
      {R"(C:\Users\a.txt)", R"(C:\Users\a.txt)"},
      {R"(C:\My Files\a b.txt)", R"("C:\My Files\a b.txt")"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\Загрузки\файл.txt)", R"(C:\Загрузки\файл.txt)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_windows_argument(in), out) << in;
  EXPECT_EQ(windows_command_line({"explorer", "/select,", R"(C:\My Files\a.txt)"}),
            R"(explorer /select, "C:\My Files\a.txt")");
}

TEST(Reveal, StartsTheFileManagerWithoutCheckingThePath) {
  std::vector<std::vector<std::string>> launched;
  auto record = [&](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return false;  // a failure to start is ignored
  };
#ifdef _WIN32
  reveal_in_folder(R"(C:\nowhere\file.txt)", record);
  // ASSERT leaves the test here on a mismatch, since the indexing below would read past the end.
  ASSERT_EQ(launched.size(), 1u);
  ASSERT_EQ(launched[0].size(), 3u);
  // Explorer by its full path in the Windows folder, never a bare name to search for.
  const std::string explorer = launched[0][0];
  EXPECT_EQ(explorer, windows_directory() + "\\explorer.exe");
  EXPECT_TRUE(explorer.size() > 3 && explorer[1] == ':' && explorer[2] == '\\') << explorer;
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(explorer.begin(), explorer.end()))))
      << explorer;
  EXPECT_EQ(launched[0][1], "/select,");
  EXPECT_EQ(launched[0][2], R"(C:\nowhere\file.txt)");
#else
  reveal_in_folder("/nowhere/at all/file.txt", record);
  reveal_in_folder("-rf", record);  // a relative name opens the current folder, never an option
  ASSERT_EQ(launched.size(), 2u);
  // The file name is dropped and the blank needs no quoting, because the folder travels as one
  // element of the list.
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "/nowhere/at all"}));
  EXPECT_EQ(launched[1][1], std::filesystem::current_path().string());
#endif
}

TEST(Reveal, LaunchesProgramsDetachedAndReportsWhatCannotStart) {
#ifdef _WIN32
  EXPECT_TRUE(launch_detached({"cmd", "/c", "exit", "0"}));
  EXPECT_TRUE(launch_detached({windows_directory() + "\\system32\\cmd.exe", "/c", "exit", "0"}));
  EXPECT_FALSE(launch_detached({windows_directory() + "\\no-such-program.exe"}));
#else
  EXPECT_TRUE(launch_detached({"true"}));
#endif
  EXPECT_FALSE(launch_detached({"kavro-no-such-program"}));
  // An empty list names no program; the failure is expected as a return value.
  EXPECT_FALSE(launch_detached({}));
}

}  // namespace
}  // namespace kavro::downloads
