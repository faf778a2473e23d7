#pragma once
// Semantic versions ("1.2.3", "v1.2.3-beta.2+build") and their precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::plugins::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Nullopt when `text` is not a version. A leading "v" is accepted; build metadata is ignored.
std::optional<Version> parse(std::string_view text);

// <0, 0, >0 by semantic-version precedence.
int compare(const Version& a, const Version& b);

}  // namespace kavro::plugins::semver
