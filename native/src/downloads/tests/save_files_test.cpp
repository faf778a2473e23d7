// Where a download may write, the name of its partial file, and the list that removes the partial
// files of a run that was killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../src/part_files.hpp"
#include "kavro/downloads/save_target.hpp"
#include "kavro/framework/utf8_path.hpp"

namespace kavro::downloads {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("kavro-save-files-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Paths as the page sends them: UTF-8 on every platform.
std::string text(const fs::path& p) { return framework::path_to_utf8(p); }

// The whole file, closed again before returning: Windows keeps an open file from being replaced
// or removed.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
      {text(downloads / u8"Отчёт за май.pdf"), false, true},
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
  // The page's text is read as UTF-8, never in the ANSI code page.
  const fs::path cyrillic = downloads.parent_path() / u8"Загрузки" / u8"отчёт.pdf";
  EXPECT_EQ(check_save_target(text(cyrillic), true, downloads).value().path(), cyrillic);
  fs::remove_all(downloads.parent_path());
}

TEST(PartFiles, EveryNameAFileSystemTakesHasAPartialFileThatFits) {
  const fs::path dir = temp_folder("names");
  for (std::size_t length : {1u, 200u, 241u, 242u, 250u, 255u}) {
    const fs::path target = dir / std::string(length, 'a');
    const fs::path part = detail::part_path_for(target, 0xdeadbeef);
    EXPECT_EQ(part.parent_path(), dir);
    EXPECT_LE(text(part.filename()).size(), detail::kMaxNameBytes) << length;
    EXPECT_TRUE(text(part.filename()).ends_with(".deadbeef.part"));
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
  const fs::path part = detail::part_path_for(dir / framework::path_from_utf8(cyrillic), 1);
  const std::string expected = cyrillic.substr(0, 240) + ".00000001.part";
  EXPECT_EQ(text(part.filename()), expected);
  std::ofstream(part) << "x";
  ASSERT_TRUE(fs::exists(part));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(text(entry.path().filename()));
  EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end())
      << "the file system holds the name in its own characters";
  for (const char* not_ours : {"a.part", "a.0000000g.part", "a.00000001.txt", "x.12345678part"}) {
    EXPECT_FALSE(detail::is_part_path(dir / not_ours)) << not_ours;
  }
  fs::remove_all(dir);
}

TEST(PartFiles, TheListRemovesWhatAKilledRunLeftAndNothingElse) {
  const fs::path dir = temp_folder("journal");
  const fs::path list = dir / "state" / "parts.json";
  const fs::path downloads = dir / u8"Загрузки";  // the list holds its paths as UTF-8
  fs::create_directories(downloads);
  const fs::path left = detail::part_path_for(downloads / u8"отчёт.pdf", 7);
  const fs::path kept = downloads / u8"отчёт.pdf";
  std::ofstream(left) << "half";
  std::ofstream(kept) << "mine";
  {
    detail::PartJournal run;
    run.open(list);
    run.add(left);
    run.add(kept);  // not a partial file's name: never removed from the list's say-so
    const fs::path done = detail::part_path_for(downloads / "done.bin", 8);
    run.add(done);
    run.remove(done);
  }  // the run is killed here: nothing removes the files
  EXPECT_TRUE(fs::exists(left));
  detail::PartJournal next;
  next.open(list);
  EXPECT_FALSE(fs::exists(left)) << "a partial file of the earlier run";
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(contents(list), "[]");

  std::ofstream(list) << "not json";  // a damaged list removes nothing and is started anew
  detail::PartJournal damaged;
  damaged.open(list);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(contents(list), "[]");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kavro::downloads
