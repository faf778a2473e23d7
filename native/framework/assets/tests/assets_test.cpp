// The table-independent parts of the read side: request paths, content types, decompression.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "kavro/assets/asset_source.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavro::assets {
namespace {

TEST(DecodeRequestPath, StripsQueryAndDecodesEscapes) {
  struct Case {
    std::string request;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"/", "/"},
      {"", "/"},
      {"index.html", "/index.html"},
      {"/incoming-call?name=%D0%98%D0%B2%D0%B0%D0%BD&id=7", "/incoming-call"},
      {"/assets/app.js#top", "/assets/app.js"},
      {"/a?b#c?d", "/a"},
      {"/%D0%B7%D0%B2%D0%BE%D0%BD%D0%BE%D0%BA.mp3", "/звонок.mp3"},
      {"/звонок.mp3", "/звонок.mp3"},
      {"/with%20space.txt", "/with space.txt"},
      {"/a%2fb%2Fc", "/a/b/c"},
      {"/100%25", "/100%"},
      {"/a+b", "/a+b"},  // '+' is a space only in queries
      {"/q%3Fnot-a-query", "/q?not-a-query"},
      {"/./x/...", "/./x/..."},  // only ".." is special
  };
  for (const auto& c : cases) {
    const std::optional<std::string> key = decode_request_path(c.request);
    ASSERT_TRUE(key.has_value()) << c.request;
    EXPECT_EQ(*key, c.key) << c.request;
  }
}

TEST(DecodeRequestPath, RefusesParentSegmentsNulAndBrokenEscapes) {
  for (const std::string request :
       {"/..", "/../index.html", "/assets/../index.html", "..", "/assets/..%2Findex.html",
        "/%2e%2e/index.html", "/%2E%2E", "/a%00b", "/%00", "/%", "/%4", "/%zz", "/%g0", "/x%2"}) {
    EXPECT_EQ(decode_request_path(request), std::nullopt) << request;
  }
  // The query is dropped before decoding, so it can neither refuse nor rescue a path.
  EXPECT_TRUE(decode_request_path("/ok?x=..%00%zz").has_value());
  EXPECT_FALSE(decode_request_path("/../x?fine").has_value());
}

TEST(ContentType, FollowsTheExtension) {
  struct Case {
    std::string path;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/index.html", "text/html"},
      {"/assets/app-12345678.js", "text/javascript"},
      {"/worker.mjs", "text/javascript"},
      {"/assets/app-12345678.css", "text/css"},
      {"/rnnoise.wasm", "application/wasm"},
      {"/data.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/call-animation.gif", "image/gif"},
      {"/icon.svg", "image/svg+xml"},
      {"/a.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/ringtone.mp3", "audio/mpeg"},
      {"/call_connect.wav", "audio/wav"},
      {"/a.ogg", "audio/ogg"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},
      {"/robots.txt", "text/plain"},
      {"/assets/app.js.map", "application/json"},
      {"/FAVICON.PNG", "image/png"},
      {"/звонок.Mp3", "audio/mpeg"},
      {"/notes", "application/octet-stream"},
      {"/v1.2/notes", "application/octet-stream"},
      {"/assets/", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/a.htmlx", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Decompress, RefusesDataThatDoesNotMatchItsEntry) {
  const Result<std::string> packed = assetgen::brotli_compress("hello", 5);
  ASSERT_TRUE(packed.ok());
  const std::vector<std::uint8_t> hello(packed->begin(), packed->end());
  const Result<std::string> ok = decompress({"/h", hello, 5});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "hello");

  const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef};
  const std::vector<std::uint8_t> truncated(hello.begin(), hello.end() - 2);
  struct Case {
    const char* what;
    AssetEntry entry;
  };
  for (const auto& c :
       {Case{"recorded size too small", {"/h", hello, 4}},
        Case{"recorded size too large", {"/h", hello, 6}}, Case{"not Brotli", {"/g", garbage, 4}},
        Case{"truncated stream", {"/t", truncated, 5}}, Case{"no bytes at all", {"/e", {}, 0}}}) {
    const Result<std::string> r = decompress(c.entry);
    EXPECT_FALSE(r.ok()) << c.what;
  }
}

TEST(AssetTable, EmptyTableFindsNothing) {
  const AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.resolve("/"), nullptr);
  EXPECT_FALSE(load(empty, "/").has_value());
}

}  // namespace
}  // namespace kavro::assets

#if defined(__linux__)
namespace kavro::assets {
namespace {

// Read-only data of this test program (made by the compiler, so in the file, not written at
// start), in pages of their own for page sizes up to 16 KiB.
constexpr std::size_t kMaxPage = 16384;
alignas(kMaxPage) constexpr std::array<std::uint8_t, 4 * kMaxPage> kReadOnlyPages = [] {
  std::array<std::uint8_t, 4 * kMaxPage> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}();

bool resident(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t entry = 0;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const auto offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / page * 8);
  const bool read = fd >= 0 && ::pread(fd, &entry, sizeof entry, offset) == sizeof entry;
  if (fd >= 0) ::close(fd);
  return read && (entry >> 63) == 1;
}

unsigned sum(std::span<const std::uint8_t> bytes) {
  const volatile std::uint8_t* p = bytes.data();
  unsigned total = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) total += p[i];
  return total;
}

TEST(ReleaseResident, UnmapsOnlyWholePagesAndTheBytesReadBackTheSame) {
  const std::span<const std::uint8_t> all(kReadOnlyPages);
  const unsigned before = sum(all);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (page > kMaxPage) GTEST_SKIP() << "pages of " << page << " bytes";
  const std::uint8_t* start = kReadOnlyPages.data();
  ASSERT_TRUE(resident(start) && resident(start + 2 * page));

  // From the first page's second byte to the middle of the last page: the two partial pages stay.
  const std::uint8_t* last = start + kReadOnlyPages.size() - page;
  release_resident({start + 1, last + page / 2});
  EXPECT_TRUE(resident(start));
  EXPECT_FALSE(resident(start + page));
  EXPECT_FALSE(resident(last - page));
  EXPECT_TRUE(resident(last));

  EXPECT_EQ(sum(all), before);
  EXPECT_TRUE(resident(start + page));
  release_resident({});  // nothing to do
}

// A page's start asks for dozens of files in a row: serving one leaves the table's bytes in place,
// and the source gives them back only when told that the requests have settled.
TEST(ReleaseResident, TheSourceKeepsTheBytesUntilItIsToldToRelease) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (page > kMaxPage) GTEST_SKIP() << "pages of " << page << " bytes";
  // Not a Brotli stream: the request fails to decompress, having read the entry's bytes.
  static constexpr std::array<AssetEntry, 1> entries{
      AssetEntry{"/index.html", std::span<const std::uint8_t>(kReadOnlyPages), 16}};
  static constexpr std::array<std::int32_t, 1> seeds{0};
  static constexpr std::array<std::uint32_t, 1> slots{0};
  const auto source = make_asset_source({AssetTable(entries, seeds, slots), {}, {}});
  const std::uint8_t* second = kReadOnlyPages.data() + page;
  (void)sum(std::span<const std::uint8_t>(kReadOnlyPages));
  ASSERT_TRUE(resident(second));

  EXPECT_FALSE(source->load("/").has_value());
  EXPECT_TRUE(resident(second));
  source->release();
  EXPECT_FALSE(resident(second));
}
}  // namespace
}  // namespace kavro::assets
#endif
