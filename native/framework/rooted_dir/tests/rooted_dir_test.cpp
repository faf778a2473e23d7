#include "kavro/framework/rooted_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kavro::framework {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kavro-rooted-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    fs::create_symlink("../outside", root / "relative-out");       // climbs out
    fs::create_directory_symlink(root / "media", root / "inner");  // stays inside
    fs::create_symlink("media/f", root / "file-link");
    auto opened = RootedDir::open(root);
    ASSERT_TRUE(opened) << opened.error();
    dir.emplace(std::move(opened.value()));
  }
  Result<std::string> read(const fs::path& relative) {
    auto fd = dir->open_file(relative, O_RDONLY);
    if (!fd) return Error{fd.error()};
    char buffer[64];
    const ssize_t n = ::read(*fd, buffer, sizeof buffer);
    ::close(*fd);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  TempDir t;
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
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "mid")));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(contents(outside / "f"), "outside");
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
  EXPECT_FALSE(dir->exists("a/nothing/x").value());
  ASSERT_TRUE(dir->remove("a", true));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(dir->remove("a", false).error(), std::generic_category().message(ENOENT));
}

// Under kRefuse no link below the folder is followed, one that stays inside included; the folder
// itself may be one (the user's own), reached once by its name.
class RefusingDirTest : public RootedDirTest {
 protected:
  void SetUp() override {
    RootedDirTest::SetUp();
    fs::create_directories(root / "a" / "b");
    fs::create_directory_symlink(outside, root / "a" / "b" / "down");
    fs::create_symlink(outside / "missing", root / "dangling");
    auto opened = RootedDir::open(root, Links::kRefuse);
    ASSERT_TRUE(opened) << opened.error();
    refusing.emplace(std::move(opened.value()));
  }
  std::optional<RootedDir> refusing;
};

TEST_F(RefusingDirTest, EveryLinkOnTheWayIsRefused) {
  const std::string on_path(kLinkOnPath), through(kThroughLink);
  struct Row {
    const char* path;
    const char* what;
  };
  for (const Row& row :
       {Row{"mid/f", "a link to a folder outside"}, Row{"relative-out/f", "a relative link out"},
        Row{"a/b/down/f", "a link two folders down"}, Row{"inner/f", "a link that stays inside"}}) {
    EXPECT_EQ(refusing->open_file(row.path, O_RDONLY).error(), on_path) << row.what;
    EXPECT_EQ(refusing->open_file(row.path, O_WRONLY | O_CREAT).error(), on_path) << row.what;
    const fs::path folder = fs::path(row.path).parent_path();
    EXPECT_EQ(refusing->open_folder(folder).error(), on_path) << row.what;
    EXPECT_EQ(refusing->make_dir(folder / "x", true).error(), on_path) << row.what;
  }
  // A final link: a read refuses it, a write ends in it, a rename never replaces it.
  for (const char* link : {"file-link", "dangling", "mid"}) {
    EXPECT_EQ(refusing->open_file(link, O_RDONLY).error(), on_path) << link;
    EXPECT_EQ(refusing->open_file(link, O_WRONLY | O_CREAT | O_TRUNC).error(), through) << link;
    EXPECT_EQ(refusing->rename("media/f", link).error(), through) << link;
    EXPECT_TRUE(refusing->entry(link).value()->is_symlink) << link;
  }
  EXPECT_EQ(contents(outside / "f"), "outside");
  EXPECT_EQ(contents(root / "media" / "f"), "inside");
  EXPECT_TRUE(fs::is_symlink(root / "mid") && fs::is_symlink(root / "dangling"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(RefusingDirTest, AFolderHeldOpenKeepsItsFilesWhereverItIsMovedOrSwapped) {
  auto folder = refusing->open_folder("a/b");
  ASSERT_TRUE(folder) << folder.error();
  auto fd = folder->open_file("x.part", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(fd) << fd.error();
  ASSERT_EQ(::write(*fd, "body", 4), 4);
  ::close(*fd);
  // Another program swaps a folder on the way for a link to outside.
  fs::rename(root / "a", root / "aside");
  fs::create_directory_symlink(outside, root / "a");
  fs::create_directories(outside / "b");
  ASSERT_TRUE(folder->rename("x.part", "x.bin"));
  EXPECT_EQ(contents(root / "aside" / "b" / "x.bin"), "body");
  EXPECT_TRUE(fs::is_empty(outside / "b"));
  auto more = folder->open_file("y", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(more) << more.error();
  ::close(*more);
  EXPECT_TRUE(fs::exists(root / "aside" / "b" / "y"));
  // A new walk from the top meets the link.
  EXPECT_EQ(refusing->open_folder("a/b").error(), kLinkOnPath);
}

// Another program swapping a folder for a link in a loop: each walk either holds the real folder,
// meets the link or finds the name missing for a moment; it never answers anything else.
TEST_F(RefusingDirTest, AFolderSwappedInALoopIsHeldMetAsALinkOrMissing) {
  fs::create_directories(root / "sub");
  struct stat real {};
  ASSERT_EQ(::stat((root / "sub").c_str(), &real), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      fs::rename(root / "sub", root / "aside");
      fs::create_directory_symlink(outside, root / "sub");
      fs::remove(root / "sub");
      fs::rename(root / "aside", root / "sub");
    }
  });
  const std::string missing = std::generic_category().message(ENOENT);
  std::map<std::string, int> answers;
  for (int i = 0; i < 20000; ++i) {
    auto folder = refusing->open_folder("sub");
    if (!folder) {
      ++answers[folder.error()];
      continue;
    }
    ++answers["held"];
    auto fd = folder->open_file("", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd) << fd.error();
    struct stat held {};
    ::fstat(*fd, &held);
    ::close(*fd);
    EXPECT_EQ(held.st_ino, real.st_ino) << "a walk held another folder";
  }
  stop = true;
  swapper.join();
  for (const auto& [answer, count] : answers) {
    EXPECT_TRUE(answer == "held" || answer == kLinkOnPath || answer == missing)
        << count << " x " << answer;
  }
}

TEST_F(RefusingDirTest, TheFolderItselfMayBeALinkReachedOnceByItsName) {
  const fs::path moved = t.path() / "real-downloads";
  fs::create_directories(moved / "sub");
  const fs::path users_link = t.path() / "Downloads";
  fs::create_directory_symlink(moved, users_link);
  auto dir = RootedDir::open(users_link, Links::kRefuse);
  ASSERT_TRUE(dir) << dir.error();
  auto sub = dir->open_folder("sub");
  ASSERT_TRUE(sub) << sub.error();
  // Pointed elsewhere after it was opened: the handle still names the first folder.
  fs::remove(users_link);
  fs::create_directory_symlink(outside, users_link);
  auto fd = sub->open_file("f.bin", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(fd) << fd.error();
  ::close(*fd);
  EXPECT_TRUE(fs::exists(moved / "sub" / "f.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kavro::framework
