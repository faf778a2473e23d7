/*
 * Parses version text and ranks versions by the rules of semantic versioning. parse works from the
 * outside in: an optional v, the build part after a plus, the pre-release after a dash, then
 * exactly three numbers. The build part is checked for empty pieces and dropped, so versions that
 * differ only there compare equal. compare relies on parse having refused numeric identifiers with
 * leading zeros.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace kavro::plugins::semver {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "0" but not "01". A value beyond 64 bits, such as 18446744073709551616, yields nullopt
// instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  }
  // A leading zero is refused only in a purely numeric identifier: "01" fails, while "0" and "01a"
  // pass.
  return !(all_digits(s) && s.size() > 1 && s[0] == '0');
}

// Keeps empty parts, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(sep, start);
    parts.push_back(
        s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Cut off before looking for a dash, because the build part may contain one: "1.0.0+a-b" has no
  // pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (part.empty()) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  // The first dash separates; later ones belong to an identifier, so "1.0.0-rc-1" has the single
  // identifier "rc-1".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_ok(part)) return std::nullopt;
      v.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  // A zero result counts as false, so equal parts fall through to the next, less important one.
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Digits are compared as text, so their length cannot overflow a number: "10" beats "9" by
      // size, and "12" beats "10" by characters.
      if (int c = three_way(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = three_way(x, y)) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = three_way(x, y)) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: alpha comes before alpha.1.
  return three_way(a.prerelease.size(), b.prerelease.size());
}

}  // namespace kavro::plugins::semver
