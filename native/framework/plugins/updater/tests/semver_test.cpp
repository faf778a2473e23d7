/*
 * Checks version parsing and ordering through one ascending list and one list of texts that must
 * be refused.
 */
#include "semver.hpp"

#include <gtest/gtest.h>

namespace kavro::plugins::semver {
namespace {

TEST(Semver, OrdersByPrecedence) {
  // Each version is lower than the next one.
  const char* ascending[] = {
      "0.9.9",       "0.10.0-alpha",  "0.10.0-alpha.1", "0.10.0-alpha.beta",
      "0.10.0-beta", "0.10.0-beta.2", "0.10.0-beta.11", "0.10.0-rc.1",
      "0.10.0",      "v0.10.1",       "0.11.0",         "1.0.0",
      "1.0.10",      "10.0.0",
  };
  // Compares neighbours in both directions. The pair beta.2 and beta.11 shows that numeric
  // identifiers are ordered by value, as text order would reverse them.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse(ascending[i]);
    auto b = parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare(*parse("1.2.3+build.5"), *parse("v1.2.3")), 0);
}

TEST(Semver, RejectsWhatIsNotAVersion) {
  // The last entry has 20 digits and exceeds 18446744073709551615, the largest 64-bit value, so it
  // must fail instead of wrapping.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace kavro::plugins::semver
