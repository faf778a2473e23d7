/*
 * Holds the encoders to what a reader gets back: base64 must decode to the same bytes, and JSON
 * text must parse to the input with each bad byte turned into U+FFFD. Comparing parsed values
 * leaves the choice of escapes open.
 */
#include "kavro/plugins/encoding.hpp"

#include <gtest/gtest.h>

namespace kavro::plugins {
namespace {

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 0 to 4 cover every remainder by three, and so zero, one and two padding characters;
  // 256 takes in every byte value.
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    std::string bytes = all.substr(0, length);
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << length;
    EXPECT_EQ(*decoded, bytes) << length;
  }
}

TEST(Base64, AcceptsMissingPaddingAndLineBreaksRejectsGarbage) {
  EXPECT_EQ(base64_decode("aGk="), "hi");
  EXPECT_EQ(base64_decode("aGk"), "hi");
  EXPECT_EQ(base64_decode("aGVs\nbG8="), "hello");
  // In turn: too few bits for a byte, text after the padding, the URL alphabet, one padding
  // character too many, and characters outside any alphabet.
  for (const char* bad : {"a", "aGk=x", "a-b_", "aGk==", "!!!!"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  Json value = {{"text", std::string("ok \xff\xfe end")}, {"name", "Привет"}};
  std::string text;
  ASSERT_NO_THROW(text = to_json_text(value));
  EXPECT_EQ(Json::parse(text)["text"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(Json::parse(text)["name"], "Привет");
}

}  // namespace
}  // namespace kavro::plugins

namespace kavro::plugins {
namespace {

TEST(JsonString, EscapesAndRepairsLikeAValidParser) {
  struct Case {
    std::string input;
    std::string expected;  // what a JSON parser reads back
  };
  // The string with a NUL is built with its length, 10, because construction from a bare literal
  // would stop at the NUL. The surrogate case expects three replacements, one for each of its
  // bytes.
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" back \\ slash", "quote \" back \\ slash"},
      {"line\nfeed\ttab\r\x01\x1f", "line\nfeed\ttab\r\x01\x1f"},
      {"Привет, мир 😀", "Привет, мир 😀"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xD0", "cut \xEF\xBF\xBD"},                            // truncated sequence
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},  // '/' in two bytes
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"too big \xF4\x90\x80\x80", "too big \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.input);
    Json parsed;
    ASSERT_NO_THROW(parsed = Json::parse(out)) << out;
    EXPECT_EQ(parsed.get<std::string>(), c.expected) << out;
  }
}

}  // namespace
}  // namespace kavro::plugins
