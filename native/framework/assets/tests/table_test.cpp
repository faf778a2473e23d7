// A table generated at build time from the fixture folder, checked against the folder on disk.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_assets.hpp"
#include "kavro/assets/asset_source.hpp"

namespace kavro::assets {
namespace {
namespace fs = std::filesystem;

// key -> bytes of every file of the fixture folder, read independently of the generator.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> files;
  const fs::path root = KAVRO_ASSET_FIXTURE_DIR;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Forward slashes and UTF-8 on every platform give the same key form as the generator, for
    // example "/about/index.html".
    const std::u8string rel = item.path().lexically_relative(root).generic_u8string();
    files["/" + std::string(rel.begin(), rel.end())] = bytes.str();
  }
  return files;
}

std::string expected_hash(const std::string& bytes) {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass; only a
  // negative result is a failure.
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating NUL, so the buffer can be turned into a string
  // directly.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

const AssetTable& table() { return testing::fixture_assets().table; }

TEST(EmbeddedTable, HoldsEveryFileAndRoundTripsItsBytes) {
  const auto files = fixture_files();
  // Keeps the loops below from passing on an empty or half-written folder.
  ASSERT_GE(files.size(), 15u);
  // Equal counts, together with a hit for each file on disk below, mean that the table holds no
  // extra entries.
  ASSERT_EQ(table().size(), files.size());
  std::vector<std::string> keys;
  for (const AssetEntry& entry : table().entries()) keys.push_back(std::string(entry.key));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  for (const auto& [key, bytes] : files) {
    const AssetEntry* entry = table().find(key);
    // Stops the test before a null entry is dereferenced.
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->size, bytes.size()) << key;
    EXPECT_FALSE(entry->compressed.empty()) << key << ": even an empty file is a Brotli stream";
    const Result<std::string> out = decompress(*entry);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, bytes) << key;
  }
  const AssetEntry* module = table().find("/assets/app-12345678.js");
  ASSERT_NE(module, nullptr);
  // The stored stream must be less than a quarter of the original size.
  EXPECT_LT(module->compressed.size() * 4, module->size)
      << "the repetitive module is stored compressed";
}

TEST(EmbeddedTable, ScriptHashesCoverExactlyTheJavaScriptFiles) {
  // A multiset, because two scripts with the same bytes would give the same hash twice; it also
  // leaves the order of the generated list out of the comparison.
  std::multiset<std::string> expected;
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.ends_with(".js")) expected.insert(expected_hash(bytes));
  }
  ASSERT_EQ(expected.size(), 3u);  // two modules and the worklet; not the .js.map nor the .json
  const auto& hashes = testing::fixture_assets().script_hashes;
  const std::multiset<std::string> actual(hashes.begin(), hashes.end());
  EXPECT_EQ(actual, expected);
  for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
  // The generator writes an empty list for the per-page hashes.
  EXPECT_TRUE(testing::fixture_assets().page_hashes.empty());
}

// The perfect hash sends unknown keys to some real entry's slot, so these probes test the key
// comparison in AssetTable::find that must reject them.
TEST(EmbeddedTable, FindIsExactWholeKeyMatch) {
  std::set<std::string> keys;
  for (const AssetEntry& entry : table().entries()) keys.insert(std::string(entry.key));
  // Every key one edit away from a real key (changed, dropped or added character) misses,
  // unless the edit happens to produce another real key.
  std::size_t probes = 0;
  for (const std::string& key : keys) {
    std::vector<std::string> near;
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::string changed = key;
      // Flipping the lowest bit always changes the character: 'a' (0x61) becomes '`' (0x60).
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      near.push_back(changed);
      near.push_back(std::string(key).erase(i, 1));
    }
    near.push_back(key + "x");
    // Appends a real NUL, so a comparison that stopped at the terminator would wrongly accept this
    // key.
    near.push_back(key + '\0');
    near.push_back("x" + key);
    for (const std::string& probe : near) {
      if (keys.count(probe) != 0) continue;
      ++probes;
      EXPECT_EQ(table().find(probe), nullptr) << probe;
    }
  }
  // Shows that the skip above did not remove most of the probes.
  EXPECT_GT(probes, 500u);
  // "/" and "index.html" succeed only through resolve, which adds the slash and the fallbacks;
  // find takes the key as it stands.
  for (const char* miss :
       {"", "/", "index.html", "/Index.html", "/index.htm", "/index.html/", "/assets"}) {
    EXPECT_EQ(table().find(miss), nullptr) << miss;
  }
}

// Covers each step of resolve. The fixture has both "/notes" and "/notes.html", and both
// "/about.html" and "/about/index.html", so a changed order would pick a different entry.
TEST(EmbeddedTable, ResolvesRequestsInOrderPathHtmlIndexThenEntryPage) {
  struct Case {
    const char* request;
    const char* key;  // nullptr: not found
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/incoming-call", "/index.html"},
      {"/incoming-call?name=%D0%98%D0%B2%D0%B0%D0%BD&id=42", "/index.html"},
      {"/assets/x.js", "/index.html"},  // a missing module gets the entry page, not an error
      {"/assets/app-12345678.js", "/assets/app-12345678.js"},
      {"/assets/app-12345678.js?v=2#x", "/assets/app-12345678.js"},
      {"/notes", "/notes"},             // the path itself wins over path + ".html"
      {"/about", "/about.html"},        // path + ".html" wins over path + "/index.html"
      {"/guide", "/guide/index.html"},  // path + "/index.html" wins over the entry page
      {"/notes.html", "/notes.html"},
      {"/%D0%B7%D0%B2%D0%BE%D0%BD%D0%BE%D0%BA.mp3", "/звонок.mp3"},
      {"/звонок.mp3", "/звонок.mp3"},
      {"/with%20space.txt", "/with space.txt"},
      {"/quote%22back%5Cslash.txt", "/quote\"back\\slash.txt"},
      {"/empty.txt", "/empty.txt"},
      {"/../index.html", nullptr},
      {"/assets/..%2Fapp-12345678.js", nullptr},
      {"/index.html%00.js", nullptr},
      {"/%zz", nullptr},
  };
  for (const Case& c : cases) {
    const AssetEntry* entry = table().resolve(c.request);
    // These paths are refused while decoding and must not fall through to the entry page as
    // unknown routes do.
    if (c.key == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.request;
    } else {
      ASSERT_NE(entry, nullptr) << c.request;
      EXPECT_EQ(entry->key, c.key) << c.request;
    }
  }
}

// Goes through the source interface from request to body, so lookup, decompression and content
// type are checked together against the files on disk.
TEST(EmbeddedTable, AssetSourceAnswersWithBodyAndTypeOfTheResolvedEntry) {
  const auto files = fixture_files();
  const auto source = make_asset_source(testing::fixture_assets());
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  // "/incoming-call" has no extension, so text/html shows that the type comes from the resolved
  // key.
  for (const Case& c :
       {Case{"/", "/index.html", "text/html"},
        Case{"/incoming-call?name=x", "/index.html", "text/html"},
        Case{"/assets/app-12345678.css", "/assets/app-12345678.css", "text/css"},
        Case{"/%D0%B7%D0%B2%D0%BE%D0%BD%D0%BE%D0%BA.mp3", "/звонок.mp3", "audio/mpeg"},
        Case{"/binary.bin", "/binary.bin", "application/octet-stream"}}) {
    const auto response = source->load(c.request);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->mime_type, c.type) << c.request;
    // at() throws if a case names a key that the folder does not hold, instead of comparing with
    // an empty string.
    EXPECT_EQ(response->body, files.at(c.key)) << c.request;
  }
  // A refused path gives no response at all, not even the entry page.
  EXPECT_FALSE(source->load("/../etc/passwd").has_value());
}

}  // namespace
}  // namespace kavro::assets
