#include "path_guard.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kavro/plugins/testing/harness.hpp"

namespace kavro::plugins::fs_detail {
namespace {

namespace fs = std::filesystem;

// T/data is the folder; T/outside holds a secret; links inside lead in and out, also the way a
// folder swapped for a link during a call would (relative-out, inner-out).
class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "media");
    fs::create_directories(t.path() / "outside");
    fs::create_directories(t.path() / "data-evil");
    std::ofstream(t.path() / "outside" / "secret") << "secret";
    fs::create_directory_symlink(t.path() / "outside", root / "out-link");
    fs::create_symlink(t.path() / "outside" / "secret", root / "file-link");
    fs::create_directory_symlink(root / "media", root / "inner-link");
    fs::create_directory_symlink("../outside", root / "relative-out");
    fs::create_directory_symlink(root / "out-link", root / "inner-out");  // a link to a link out
    fs::create_symlink(root / "later", root / "pending");                 // dangling, but inside
    fs::create_symlink(t.path() / "outside" / "missing", root / "dangling-out");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
  }
  testing::TempDir t;
  fs::path root = t.path() / "data";
  PathGuard guard{root};
};

TEST_F(PathGuardTest, InsidePathsResolveToTheirLexicalForm) {
  struct Case {
    std::string input;
    fs::path expected;
  };
  const Case cases[] = {
      {"$APPDATA", root},
      {"$APPDATA/", root},
      {"$APPDATA/media/full-1.jpeg", root / "media" / "full-1.jpeg"},
      {"$APPDATA/media/./../x", root / "x"},
      {(root / "media" / "a").string(), root / "media" / "a"},
      {"$APPDATA/a%20b", root / "a%20b"},  // decoded it stays inside: the literal name is used
      {"$APPDATA/100%", root / "100%"},
      {"$APPDATA/inner-link/x", root / "inner-link" / "x"},
      // The OS never sees "out-link/..": the checked lexical form is what is used.
      {"$APPDATA/out-link/../media", root / "media"},
      {"$APPDATA/pending", root / "pending"},
  };
  for (const auto& c : cases) {
    auto resolved = guard.resolve(c.input);
    ASSERT_TRUE(resolved) << c.input << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.expected) << c.input;
  }
}

TEST_F(PathGuardTest, EscapesAreRefusedWithThePathInTheError) {
  const std::string refused[] = {
      "$APPDATA/../x",
      "$APPDATA/media/../../outside/secret",
      "$APPDATA/%2e%2e/x",
      "$APPDATA/%2E%2E/outside/secret",
      "$APPDATA/%252e%252e/x",  // encoded twice
      "$APPDATA/..%2foutside",
      "$APPDATA/..%5coutside/secret",
      "/etc/passwd",
      (t.path() / "outside" / "secret").string(),
      (t.path() / "data-evil" / "x").string(),  // shares the folder's name as a prefix
      (root / ".." / "outside").string(),
      "media/x",
      "",
      "$APPDATAX/y",
      "$HOME/x",
      "$APPDATA/out-link/secret",
      "$APPDATA/out-link/not-yet/new",
      "$APPDATA/relative-out/secret",
      "$APPDATA/inner-out/secret",
      "$APPDATA/inner-out",
      "$APPDATA/file-link",
      "$APPDATA/dangling-out",
      "$APPDATA/loop-a",
      "$APPDATA/loop-b/x",
      std::string("$APPDATA/a\0/../../x", 19),
      std::string("$APPDATA/a.txt\0.exe", 19),  // a NUL that would cut the name
  };
  for (const auto& input : refused) {
    auto resolved = guard.resolve(input);
    ASSERT_FALSE(resolved) << input << " -> " << resolved->string();
    EXPECT_EQ(resolved.error(), "path not allowed: " + input);
  }
}

TEST(PathGuard, AFolderReachedThroughALinkIsJudgedByItsRealLocation) {
  testing::TempDir t;
  fs::create_directories(t.path() / "real" / "data");
  fs::create_directory_symlink(t.path() / "real", t.path() / "home");
  PathGuard guard{t.path() / "home" / "data"};
  EXPECT_TRUE(guard.resolve("$APPDATA/x"));
  EXPECT_TRUE(guard.resolve((t.path() / "home" / "data" / "x").string()));
  // Inside in reality, but not by the configured name: the check is made on the name given.
  EXPECT_FALSE(guard.resolve((t.path() / "real" / "data" / "x").string()));
}

}  // namespace
}  // namespace kavro::plugins::fs_detail
