// Where a download may write, the name of its partial file, and the list that removes the partial
// files of a run that was killed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../src/part_files.hpp"
#include "kavro/downloads/save_target.hpp"

namespace kavro::downloads {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("kavro-save-files-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string text(const fs::path& p) { return p.string(); }

TEST(SaveTarget, OnlyAChosenPathOrOneInTheDownloadsFolder) {
  const fs::path downloads = temp_folder("target") / "Downloads";
  const fs::path elsewhere = downloads.parent_path() / "elsewhere" / "x.bin";
  struct Case {
    std::string path;
    bool chosen;
    bool allowed;
  };
  const Case cases[] = {
      {text(elsewhere), true, true},
      {text(downloads / "report.pdf"), false, true},
      {text(downloads / "sub" / "report.pdf"), false, true},
      {text(elsewhere), false, false},               // an existing file elsewhere
      {text(downloads), false, false},               // the folder itself
      {text(downloads / ".." / "x"), false, false},  // climbs out
      {text(downloads / ".." / "x"), true, false},   // no dialog answers such
      {"../../x", false, false},                     // relative: lands anywhere
      {"../../x", true, false},
      {"report.pdf", true, false},
      {"", true, false},
      {text(downloads / "a.txt") + std::string("\0.exe", 5), false, false},  // a NUL cuts the name
      {text(downloads / "a.txt") + std::string("\0.exe", 5), true, false},
  };
  for (const auto& c : cases) {
    auto r = check_save_target(c.path, c.chosen, downloads);
    EXPECT_EQ(r.ok(), c.allowed) << c.path << " chosen " << c.chosen;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("path not allowed: ")) << r.error();
    }
  }
  EXPECT_FALSE(check_save_target(text(downloads / "a"), false, {}).ok()) << "no downloads folder";
  fs::remove_all(downloads.parent_path());
}

TEST(PartFiles, EveryNameAFileSystemTakesHasAPartialFileThatFits) {
  const fs::path dir = temp_folder("names");
  for (std::size_t length : {1u, 200u, 241u, 242u, 250u, 255u}) {
    const fs::path target = dir / std::string(length, 'a');
    const fs::path part = detail::part_path_for(target, 0xdeadbeef);
    EXPECT_EQ(part.parent_path(), dir);
    EXPECT_LE(part.filename().string().size(), detail::kMaxNameBytes) << length;
    EXPECT_TRUE(part.filename().string().ends_with(".deadbeef.part"));
    EXPECT_TRUE(detail::is_part_path(part));
#ifndef _WIN32  // there the whole path of such a name passes the 260 characters of MAX_PATH
    std::ofstream(part) << "x";
    EXPECT_TRUE(fs::exists(part)) << "a name of " << length << " bytes";
    std::ofstream(target) << "x";
    EXPECT_TRUE(fs::exists(target)) << "the saved file keeps the whole name";
#endif
  }
  // Cut between characters: "я" is two bytes.
  std::string cyrillic;
  for (int i = 0; i < 127; ++i) cyrillic += "я";  // 254 bytes
  const std::string part = detail::part_path_for(dir / cyrillic, 1).filename().string();
  EXPECT_EQ(part, cyrillic.substr(0, 240) + ".00000001.part");
  for (const char* not_ours : {"a.part", "a.0000000g.part", "a.00000001.txt", "x.12345678part"}) {
    EXPECT_FALSE(detail::is_part_path(dir / not_ours)) << not_ours;
  }
  fs::remove_all(dir);
}

TEST(PartFiles, TheListRemovesWhatAKilledRunLeftAndNothingElse) {
  const fs::path dir = temp_folder("journal");
  const fs::path list = dir / "state" / "parts.json";
  const fs::path left = detail::part_path_for(dir / "report.pdf", 7);
  const fs::path kept = dir / "report.pdf";
  std::ofstream(left) << "half";
  std::ofstream(kept) << "mine";
  {
    detail::PartJournal run;
    run.open(list);
    run.add(left);
    run.add(kept);  // not a partial file's name: never removed from the list's say-so
    const fs::path done = detail::part_path_for(dir / "done.bin", 8);
    run.add(done);
    run.remove(done);
  }  // the run is killed here: nothing removes the files
  EXPECT_TRUE(fs::exists(left));
  detail::PartJournal next;
  next.open(list);
  EXPECT_FALSE(fs::exists(left)) << "a partial file of the earlier run";
  EXPECT_TRUE(fs::exists(kept));
  std::ifstream in(list);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, "[]");

  std::ofstream(list) << "not json";  // a damaged list removes nothing and is started anew
  detail::PartJournal damaged;
  damaged.open(list);
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kavro::downloads
