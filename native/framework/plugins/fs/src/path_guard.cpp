#include "path_guard.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace kavro::plugins::fs_detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppData = "$APPDATA";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

fs::path strip_trailing_separator(fs::path p) {
  if (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool is_inside(const fs::path& path, const fs::path& root) {
  fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

PathGuard::PathGuard(fs::path root) : root_(strip_trailing_separator(root.lexically_normal())) {}

Result<fs::path> PathGuard::lexical(std::string_view input) const {
  auto refused = [&] { return make_error("path not allowed: " + std::string(input)); };
  if (input.empty() || input.find('\0') != std::string_view::npos) return refused();
  fs::path path;
  if (input.starts_with(kAppData)) {
    std::string_view rest = input.substr(kAppData.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '\\')
      return refused();  // "$APPDATAX"
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    path = root_ / path_from_utf8(rest);
  } else {
    path = path_from_utf8(input);
    if (!path.is_absolute()) return refused();
  }
  path = strip_trailing_separator(path.lexically_normal());
  if (!is_inside(path, root_)) return refused();
  return path;
}

Result<fs::path> PathGuard::resolve(std::string_view input) const {
  auto path = lexical(input);
  if (!path) return path;
  auto refused = [&] { return make_error("path not allowed: " + std::string(input)); };

  // A path that means an escape once decoded ("%2e%2e", also double-encoded) is refused even though
  // the OS would read it literally: such input is an attack, never a real file name of ours.
  std::string decoded(input);
  for (int round = 0; round < 4; ++round) {
    std::string next = percent_decode(decoded);
    if (next == decoded) break;
    decoded = std::move(next);
    // A decoded backslash is a separator on the program's main platform: judge it as one here too.
    std::string as_separators = decoded;
    std::replace(as_separators.begin(), as_separators.end(), '\\', '/');
    if (!lexical(as_separators)) return refused();
  }

  // Symbolic links: the deepest existing ancestor (the path itself when it exists, its final link
  // followed) must really be inside the real folder.
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root_, ec);
  if (ec) return refused();
  fs::path real = fs::weakly_canonical(*path, ec);
  if (ec || !is_inside(strip_trailing_separator(real), strip_trailing_separator(real_root)))
    return refused();
  return path;
}

}  // namespace kavro::plugins::fs_detail
