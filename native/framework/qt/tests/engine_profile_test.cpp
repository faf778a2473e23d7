#include "engine_profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kavro::qt {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folders as on Linux: the local data folder is the data folder the page reaches.
class EngineProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavro-profile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    paths.data_dir = paths.local_data_dir = root / "share" / "app";
    paths.config_dir = root / "config" / "app";
    paths.state_dir = root / "state" / "app";
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  fs::path root;
  framework::AppPaths paths;
};

TEST_F(EngineProfileTest, LiesOutsideTheFoldersThePageReaches) {
  const fs::path dir = engine_profile_dir(paths);
  for (const fs::path& reached : {paths.data_dir, paths.config_dir}) {
    EXPECT_TRUE(dir.lexically_relative(reached).begin()->string() == "..") << reached;
  }
}

TEST_F(EngineProfileTest, AProfileLeftInTheDataFolderIsMovedOnceWithItsSession) {
  const fs::path old_dir = paths.data_dir / "webview";
  write(old_dir / "storage" / "Local Storage" / "leveldb" / "000003.log", "refresh-token");
  write(paths.data_dir / "media" / "a.bin", "the page's own");
  const auto first = move_old_engine_profile(paths);
  EXPECT_EQ(first.outcome, ProfileMove::kMoved) << first.log_line;
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(
      contents(engine_profile_dir(paths) / "storage" / "Local Storage" / "leveldb" / "000003.log"),
      "refresh-token");
  EXPECT_EQ(contents(paths.data_dir / "media" / "a.bin"), "the page's own");
  EXPECT_EQ(move_old_engine_profile(paths).outcome, ProfileMove::kNothing);

  // An older build run since then made a profile in the old place again: the current one stays.
  write(old_dir / "storage" / "Cookies", "older build's");
  const auto again = move_old_engine_profile(paths);
  EXPECT_EQ(again.outcome, ProfileMove::kLeftoverRemoved) << again.log_line;
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_FALSE(fs::exists(engine_profile_dir(paths) / "storage" / "Cookies"));
}

TEST_F(EngineProfileTest, WhereTheLocalFolderIsAlreadyApartNothingMoves) {
  paths.local_data_dir = paths.state_dir;  // the Windows layout: %LOCALAPPDATA%\app for both
  write(engine_profile_dir(paths) / "storage" / "x", "kept");
  EXPECT_EQ(move_old_engine_profile(paths).outcome, ProfileMove::kNothing);
  EXPECT_EQ(contents(engine_profile_dir(paths) / "storage" / "x"), "kept");
}

}  // namespace
}  // namespace kavro::qt
