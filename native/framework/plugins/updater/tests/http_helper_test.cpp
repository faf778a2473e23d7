// The update check's GET through the helper program: the same answers and errors as the request
// made in the program, while the program itself never maps libcurl.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "http.hpp"
#include "http_server.hpp"

namespace kavro::plugins {
namespace {

using testing::HttpServer;
using testing::Route;

const std::vector<std::filesystem::path> kHelperFolders{KAVRO_HELPER_DIR};

// curl's reasons carry how long a connect took.
std::string without_times(const std::string& text) {
  // Turns "after 3 ms" into "after N ms", so the errors of two separate requests can be compared
  // as equal.
  return std::regex_replace(text, std::regex("[0-9]+ ms"), "N ms");
}

// Reads the memory map of the whole process, which Linux provides. Where the file cannot be opened
// the text is empty and the result is false.
bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}

// Has to run before a test that makes its request in this process, since a libcurl mapped by that
// one would still show up here.
TEST(HttpHelper, AnswersThroughTheHelperWithoutMappingCurlHere) {
  HttpServer server;
  server.set("/manifest.json", {200, R"({"version":"9.9.9"})"});
  server.set("/moved", {302, "", true, server.url("/manifest.json")});
  server.set("/unannounced", {200, std::string(1000, 'x'), false});

  EXPECT_EQ(*http::get(server.url("/manifest.json"), 1024, "ua", kHelperFolders),
            R"({"version":"9.9.9"})");
  EXPECT_EQ(*http::get(server.url("/moved"), 1024, "ua", kHelperFolders), R"({"version":"9.9.9"})");
  // A body of exactly the limit passes, even when its length was not announced.
  EXPECT_EQ(http::get(server.url("/unannounced"), 1000, "ua", kHelperFolders)->size(), 1000u);
  EXPECT_FALSE(curl_mapped());
}

TEST(HttpHelper, FailuresReadAsTheRequestMadeHere) {
  HttpServer server;
  server.set("/big", {200, std::string(5000, 'x')});
  server.set("/big-unannounced", {200, std::string(5000, 'x'), false});
  server.set("/gone", {410, "gone"});
  const std::string closed_port = "http://127.0.0.1:1/manifest.json";
  // Covers a body over the limit with and without an announced length, an error status, a path
  // that was never set (404) and a refused connection.
  for (const std::string& url : {server.url("/big"), server.url("/big-unannounced"),
                                 server.url("/gone"), server.url("/missing"), closed_port}) {
    SCOPED_TRACE(url);
    auto helped = http::get(url, 1024, "ua", kHelperFolders);
    auto here = http::get_here(url, 1024, "ua");
    ASSERT_FALSE(helped);
    ASSERT_FALSE(here);
    EXPECT_EQ(without_times(helped.error()), without_times(here.error()));
  }
}

TEST(HttpHelper, WithoutTheHelperTheRequestIsMadeHere) {
  HttpServer server;
  server.set("/manifest.json", {200, "{}"});
  // No helper exists in this folder, so the request falls back to this process and maps libcurl,
  // as the next check shows.
  EXPECT_EQ(*http::get(server.url("/manifest.json"), 1024, "ua", {"/nonexistent"}), "{}");
  EXPECT_TRUE(curl_mapped());
}

}  // namespace
}  // namespace kavro::plugins
