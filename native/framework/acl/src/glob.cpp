/*
 * Matches window labels and paths against glob patterns and fills variables into scope patterns.
 * glob_match() compares one whole text, while path_match() splits both sides at '/' and applies it
 * per component, which keeps "*" and "?" from crossing a slash. expand_scope_pattern() prepares a
 * pattern for path_match() and escapes the variable's value with the backslash that glob_match()
 * understands.
 */
#include "kavro/acl/glob.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace kavro::acl {
namespace {

// Index just past the UTF-8 code point that starts at `i`.
std::size_t next_code_point(std::string_view text, std::size_t i) {
  // Moves at least one byte, even from a stray continuation byte, so callers always make progress.
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Gives at least one part: "/data/a" becomes "", "data", "a", and a trailing slash adds an empty
// last part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_drive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Components of an absolute, normalised path; empty when the path is not one.
std::vector<std::string_view> path_components(std::string_view path) {
  // Splitting "/" would give two empty parts, which the loop below refuses, so the root is handled
  // first.
  if (path == "/") return {""};
  std::vector<std::string_view> parts = split(path);
  if (parts.size() < 2 || !(parts[0].empty() || is_drive(parts[0]))) return {};
  if (parts.size() == 2 && parts[1].empty() && is_drive(parts[0])) return {parts[0]};  // "C:/"
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // An empty part means a doubled or trailing slash, so "/data//a" and "/data/" are refused as
    // well.
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return {};
  }
  return parts;
}

bool match_components(std::span<const std::string_view> pattern,
                      std::span<const std::string_view> path) {
  if (pattern.empty()) return path.empty();
  if (pattern[0] == "**") {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (match_components(pattern.subspan(1), path.subspan(skip))) return true;
    }
    return false;
  }
  if (path.empty() || !glob_match(pattern[0], path[0])) return false;
  return match_components(pattern.subspan(1), path.subspan(1));
}

}  // namespace

// Goes back only to the latest '*'. For "a*bc" on "abbc", the star first takes nothing, "c" then
// fails on the second "b", the star grows to take one "b", and "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;  // pattern index after the last '*'
  std::size_t star_t = 0;                       // where that '*' match currently ends in text
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (c == '?') {
        ++p;
        t = next_code_point(text, t);
        continue;
      }
      // A backslash at the very end of the pattern has nothing to escape and is compared as an
      // ordinary character.
      if (c == '\\' && p + 1 < pattern.size()) {
        if (pattern[p + 1] == text[t]) {
          p += 2;
          ++t;
          continue;
        }
      } else if (c == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // Reached on a mismatch or when the pattern ends before the text. Without a star there is
    // nothing to retry; with one, it takes one more code point, so it never ends inside a
    // character.
    if (star_p == std::string_view::npos) return false;
    star_t = next_code_point(text, star_t);
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool path_match(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> components = path_components(path);
  if (components.empty()) return false;
  const std::vector<std::string_view> pattern_parts = split(pattern);
  return match_components(pattern_parts, components);
}

std::optional<std::string> expand_scope_pattern(std::string_view pattern,
                                                const ScopeVariables& variables) {
  if (pattern.empty() || pattern[0] != '$') return std::string(pattern);
  const std::size_t end = pattern.find('/');
  const std::string_view name =
      pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  const auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  std::string_view value = it->second;
  while (value.size() > 1 && value.back() == '/') value.remove_suffix(1);
  if (value == "/" && end != std::string_view::npos)
    value = {};  // "/" + "/rest" must not double the slash
  std::string out;
  for (const char c : value) {
    if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  // The rest of the pattern is appended unescaped, so its own wildcards keep working.
  if (end != std::string_view::npos) out.append(pattern.substr(end));
  return out;
}

}  // namespace kavro::acl
