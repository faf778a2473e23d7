// Label globs, path globs and scope variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/acl/glob.hpp"

namespace kavro::acl {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// A label must match from end to end. In a*b*c against aXbYbZc the second star has to run over
// YbZ, whereas aXbYc- fails on the leftover dash. The pattern *-*-* needs two dashes and a-b has
// one. A doubled backslash in the source is one character, so \\* is an escaped star that matches
// only a star.
TEST(Glob, Labels) {
  for (const MatchCase& c : std::vector<MatchCase>{
           {"main", "main", true},
           {"main", "Main", false},
           {"main", "main-2", false},
           {"main", "mai", false},
           {"incoming-call-*", "incoming-call-1734000000000", true},
           {"incoming-call-*", "incoming-call-", true},
           {"incoming-call-*", "incoming-call", false},
           {"incoming-call-*", "xincoming-call-1", false},
           {"*", "", true},
           {"*", "anything", true},
           {"", "", true},
           {"", "a", false},
           {"a*b*c", "abc", true},
           {"a*b*c", "aXbYbZc", true},
           {"a*b*c", "aXbYc-", false},
           {"*-*-*", "a-b", false},
           {"w-?", "w-1", true},
           {"w-?", "w-", false},
           {"w-?", "w-12", false},
           {"w-?", "w-ж", true},  // one code point, two bytes
           {"?*?", "ab", true},
           {"\\*", "*", true},
           {"\\*", "x", false},
           {"a\\?", "a?", true},
           {"a\\", "a\\", true},  // a trailing backslash is literal
       }) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches)
        << "'" << c.pattern << "' vs '" << c.text << "'";
  }
}

TEST(Glob, Paths) {
  for (const MatchCase& c : std::vector<MatchCase>{
           {"/data/app/**", "/data/app", true},
           {"/data/app/**", "/data/app/a", true},
           {"/data/app/**", "/data/app/a/b/c.txt", true},
           {"/data/app/**", "/data/app2", false},
           {"/data/app/**", "/data/app2/a", false},
           {"/data/app/**", "/data", false},
           {"/data/app/**", "/data/app/../etc/passwd", false},
           {"/data/app/**", "/data/app/./a", false},
           {"/data/app/**", "/data/app//a", false},
           {"/data/app/**", "/data/app/a/", false},
           {"/data/app/**", "data/app/a", false},
           {"/data/app/**", "", false},
           {"/data/app/*", "/data/app/a", true},
           {"/data/app/*", "/data/app/a/b", false},  // '*' stays within a component
           {"/data/app/*.png", "/data/app/x.png", true},
           {"/data/app/*.png", "/data/app/x.png/y", false},
           {"/data/**/cache", "/data/cache", true},
           {"/data/**/cache", "/data/a/b/cache", true},
           {"/data/**/cache", "/data/a/b/cache/x", false},
           {"/**", "/", true},
           {"/**", "/anything/below", true},
           {"C:/Users/u/AppData/**", "C:/Users/u/AppData/Roaming/x", true},
           {"C:/Users/u/AppData/**", "D:/Users/u/AppData/Roaming/x", false},
           {"/data/медиа/**", "/data/медиа/файл.ogg", true},
       }) {
    EXPECT_EQ(path_match(c.pattern, c.text), c.matches)
        << "'" << c.pattern << "' vs '" << c.text << "'";
  }
}

// An unknown variable gives nullopt instead of a pattern with a gap in it. The name runs up to the
// slash, so $APPDATA2 is not APPDATA followed by a 2.
TEST(Glob, ScopeVariables) {
  const ScopeVariables vars{
      {"APPDATA", "/home/u/.local/share/app"}, {"ODD", "/home/a*b?/"}, {"ROOT", "/"}};
  EXPECT_EQ(expand_scope_pattern("$APPDATA/**", vars), "/home/u/.local/share/app/**");
  EXPECT_EQ(expand_scope_pattern("$APPDATA", vars), "/home/u/.local/share/app");
  EXPECT_EQ(expand_scope_pattern("/fixed/**", vars), "/fixed/**");
  EXPECT_EQ(expand_scope_pattern("$ROOT/**", vars), "/**");
  EXPECT_EQ(expand_scope_pattern("$MISSING/**", vars), std::nullopt);
  EXPECT_EQ(expand_scope_pattern("$APPDATA2/**", vars), std::nullopt);

  // Glob characters in a variable's value are literal, and its trailing slash is dropped.
  const std::optional<std::string> odd = expand_scope_pattern("$ODD/**", vars);
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(path_match(*odd, "/home/a*b?/x"));
  // As a live glob, a*b? would match aXXbY, with XX for the star and Y for the question mark. The
  // refusal shows that the value was taken literally.
  EXPECT_FALSE(path_match(*odd, "/home/aXXbY/x"));
}

}  // namespace
}  // namespace kavro::acl
