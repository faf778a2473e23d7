// The generator's own pieces: the perfect-hash placement, hashes, and what a run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "kavro/assets/perfect_hash.hpp"

namespace kavro::assetgen {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so two missing files compare equal; the
// check on generate's result has to catch a failed run.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the generator reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Owns a folder named after the seed and the current test, and deletes it on destruction. Use one
// per test: a second would have the same path and wipe the first.
class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("kavro-assetgen-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what an earlier run left behind if it ended before its destructor.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PerfectHash, EveryKeyLandsInItsOwnSlot) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 99u, 5000u}) {
    std::vector<std::string> keys;
    // Long shared prefixes and suffixes, as the build output's module names have.
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    const auto layout = build_perfect_hash(keys);
    ASSERT_TRUE(layout.has_value()) << count;
    ASSERT_EQ(layout->seeds.size(), count);
    ASSERT_EQ(layout->slots.size(), count);
    // Sorted, the slots must read 0 to count - 1, which proves that no key index is lost or stored
    // twice.
    std::vector<std::uint32_t> sorted = layout->slots;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(sorted[i], i) << "slots are not a permutation";
    for (std::size_t i = 0; i < count; ++i) {
      // Looks keys up with the function AssetTable::find uses, so the seeds written here and their
      // reading at run time are checked against each other, both the positive seeds of shared
      // buckets and the negative ones that name a slot directly.
      const std::size_t slot = assets::perfect_hash_slot(keys[i], layout->seeds);
      ASSERT_EQ(layout->slots[slot], i) << keys[i];
    }
  }
}

TEST(ScriptHash, IsTheStandardBase64OfSha256InPolicyForm) {
  // SHA-256 test vectors: the empty string and "abc".
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 8 characters of opening quote and prefix, 44 of base64 for 32 bytes, and the closing quote.
  EXPECT_EQ(script_hash("abc").size(), 53u);
}

TEST(CppStringLiteral, EscapesEverythingOutsidePrintableAscii) {
  EXPECT_EQ(cpp_string_literal("/a b.js"), "\"/a b.js\"");
  EXPECT_EQ(cpp_string_literal("q\"b\\"), "\"q\\042b\\134\"");
  // Three-digit escapes: the digit after a NUL must stay a digit.
  EXPECT_EQ(cpp_string_literal(std::string("\0"
                                           "1",
                                           2)),
            "\"\\0001\"");
  // The letter is the UTF-8 bytes 0xD0 0xB7, octal 320 and 267, and each byte is escaped on its
  // own.
  EXPECT_EQ(cpp_string_literal("з"), "\"\\320\\267\"");
}

TEST(ListFolder, MissingFolderSaysToBuildTheWebApplication) {
  const Result<FolderListing> listing = list_folder("/nonexistent/kavro/dist");
  ASSERT_FALSE(listing.ok());
  EXPECT_NE(listing.error().find("/nonexistent/kavro/dist"), std::string::npos);
  EXPECT_NE(listing.error().find("build the web application first"), std::string::npos);
}

TEST(Generate, IsDeterministicAndNamesEveryInputInTheDepfile) {
  TempDir tmp;
  const fs::path in = tmp.path() / "in dir";
  write(in / "b.js", "b");
  write(in / "a.js", "a");
  write(in / "sub folder" / "c 1.txt", "c");
  write(in / "sub folder" / "odd$#\\\"name.txt", "o");
  write(in / "deeper" / "x" / "d.css", "d");
  // Each tag has its own source, header and depfile, so the second run leaves the first run's text
  // files in place for comparison.
  auto run = [&](const std::string& tag) {
    Options options;
    options.dir = in;
    options.out_source = tmp.path() / tag / "t.cpp";
    options.out_header = tmp.path() / tag / "include" / "t.hpp";
    options.out_blob = tmp.path() / "t.bin";  // same path in both runs: it is named in the source
    options.depfile = tmp.path() / tag / "t.d";
    options.header_include = "t.hpp";
    options.function = "ns::inner::table";
    options.symbol = "blob_t";
    const Result<void> r = generate(options);
    EXPECT_TRUE(r.ok()) << r.error();
    return options;
  };
  const Options first = run("one");
  // Must be read before the second run, which overwrites the blob at the shared path.
  const std::string first_blob = read(first.out_blob);
  const Options second = run("two");
  // Files are compressed on several threads, so equal output also shows that results are gathered
  // by file index and not by finishing order.
  EXPECT_EQ(read(first.out_source), read(second.out_source));
  EXPECT_EQ(read(first.out_header), read(second.out_header));
  EXPECT_EQ(first_blob, read(second.out_blob));

  const std::string source = read(first.out_source);
  EXPECT_LT(source.find("\"/a.js\""), source.find("\"/b.js\"")) << "entries are sorted by key";
  EXPECT_NE(source.find("namespace ns::inner"), std::string::npos);
  EXPECT_NE(read(first.out_header).find("const kavro::assets::AssetDescriptor& table();"),
            std::string::npos);

  const std::string deps = read(first.depfile);
  const std::string dir = in.generic_string();
  auto escaped = [](std::string path) {
    std::string out;
    for (const char c : path) {
      if (c == ' ') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  // Searching backwards from position 0 is a prefix test: the depfile must begin with the
  // generated source as its target.
  EXPECT_EQ(deps.rfind(escaped(first.out_source.generic_string()) + ":", 0), 0u) << deps;
  // The empty name stands for the input folder itself. Folders are listed as well as files, so
  // that adding or removing a file is noticed.
  for (const std::string rel : {"", "/a.js", "/b.js", "/sub folder", "/sub folder/c 1.txt",
                                "/deeper", "/deeper/x", "/deeper/x/d.css"}) {
    // The separator required after the name keeps "/deeper" from being satisfied by "/deeper/x".
    const std::string token = " " + escaped(dir + rel);
    const bool named =
        deps.find(token + " ") != std::string::npos || deps.find(token + "\n") != std::string::npos;
    EXPECT_TRUE(named) << rel << "\n" << deps;
  }
  // A name the build tools would mangle is left out (its folder above still covers it).
  EXPECT_EQ(deps.find("odd"), std::string::npos) << deps;
}

}  // namespace
}  // namespace kavro::assetgen
