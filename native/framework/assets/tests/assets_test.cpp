// The table-independent parts of the read side: request paths, content types, decompression.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "kavro/assets/asset_source.hpp"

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
