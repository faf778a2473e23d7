/*
 * Exercises file operations made relative to one opened folder, on a real temporary tree whose
 * links lead both inside and out. The fixture builds the tree and only then opens the folder; the
 * tests act through that handle and also look at the disk by plain paths to confirm what was
 * touched. Refusals are compared by their error text, so a call that fails for another reason,
 * such as a missing file, does not count as one.
 */
#include "rooted_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kavro/plugins/testing/harness.hpp"

namespace kavro::plugins::fs_detail {
namespace {

namespace fs = std::filesystem;

// The walk is judged without the path guard in front: what a call meets when a folder was
// swapped for a link after the guard looked.
class RootedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "media");
    fs::create_directories(outside);
    std::ofstream(outside / "f") << "outside";
    std::ofstream(root / "media" / "f") << "inside";
    fs::create_directory_symlink(outside, root / "mid");           // swapped in
    // The target is read from the folder holding the link, so from root it names the sibling
    // `outside`.
    fs::create_symlink("../outside", root / "relative-out");       // climbs out
    fs::create_directory_symlink(root / "media", root / "inner");  // stays inside
    fs::create_symlink("media/f", root / "file-link");
    auto opened = RootedDir::open(root);
    // A fatal failure here makes gtest skip the test body, so no test dereferences an empty `dir`.
    ASSERT_TRUE(opened) << opened.error();
    dir.emplace(std::move(opened.value()));
  }
  // Gives at most the first 64 bytes. A failed read comes back as an empty string, just like an
  // empty file; only a failed open is an error.
  Result<std::string> read(const fs::path& relative) {
    auto fd = dir->open_file(relative, O_RDONLY);
    if (!fd) return Error{fd.error()};
    char buffer[64];
    const ssize_t n = ::read(*fd, buffer, sizeof buffer);
    ::close(*fd);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  // Declared first because root and outside are initialised from it; members are destroyed in
  // reverse, so the handle goes before the tree.
  testing::TempDir t;
  fs::path root = t.path() / "data";
  fs::path outside = t.path() / "outside";
  std::optional<RootedDir> dir;
};

TEST_F(RootedDirTest, LinksAreFollowedOnlyWhileTheyStayInside) {
  EXPECT_EQ(read("media/f").value(), "inside");
  EXPECT_EQ(read("inner/f").value(), "inside");
  EXPECT_EQ(read("file-link").value(), "inside");
  for (const char* path : {"mid/f", "relative-out/f"}) {
    auto r = read(path);
    ASSERT_FALSE(r) << path << " read " << r.value();
    EXPECT_EQ(r.error(), kOutsideFolder) << path;
  }
}

TEST_F(RootedDirTest, NoOperationReachesThroughALinkThatLeadsOut) {
  const std::string out(kOutsideFolder);
  EXPECT_EQ(dir->open_file("mid/new", O_WRONLY | O_CREAT).error(), out);
  EXPECT_EQ(dir->open_file("mid/f", O_WRONLY | O_TRUNC).error(), out);
  EXPECT_EQ(dir->make_dir("mid/sub", false).error(), out);
  EXPECT_EQ(dir->make_dir("mid/a/b", true).error(), out);
  EXPECT_EQ(dir->list("mid").error(), out);
  EXPECT_EQ(dir->remove("mid/f", false).error(), out);
  EXPECT_EQ(dir->remove("relative-out/f", true).error(), out);
  EXPECT_EQ(dir->exists("mid/f").error(), out);
  // A write never goes through a final link, even one that stays inside.
  EXPECT_EQ(dir->open_file("file-link", O_WRONLY).error(), kThroughLink);
  // Removing a link removes the link.
  EXPECT_TRUE(dir->remove("mid", true));
  // symlink_status looks at the link itself; a plain exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "mid")));
  // One entry means that none of the refused creations above left anything behind, and the content
  // check below that O_TRUNC did not empty the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  std::ifstream in(outside / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

TEST_F(RootedDirTest, FoldersAreMadeListedAndRemovedFromTheHandle) {
  ASSERT_TRUE(dir->make_dir("a/b/c", true));
  EXPECT_TRUE(dir->make_dir("a/b/c", true)) << "an existing folder is no error when recursive";
  EXPECT_EQ(dir->make_dir("a", false).error(), std::generic_category().message(EEXIST));
  EXPECT_EQ(dir->make_dir("missing/x", false).error(), std::generic_category().message(ENOENT));
  auto entries = dir->list("");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 6u);  // media, mid, relative-out, inner, file-link, a
  EXPECT_TRUE(dir->exists("a/b").value());
  // A missing parent answers false, not an error.
  EXPECT_FALSE(dir->exists("a/nothing/x").value());
  ASSERT_TRUE(dir->remove("a", true));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(dir->remove("a", false).error(), std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace kavro::plugins::fs_detail
