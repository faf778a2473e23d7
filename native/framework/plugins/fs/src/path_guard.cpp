#include "path_guard.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "kavro/framework/path_rules.hpp"
#include "kavro/framework/utf8_path.hpp"

namespace kavro::plugins::fs_detail {

namespace fs = std::filesystem;
using framework::is_inside;
using framework::kMaxLinks;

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

// Where the absolute `path` really leads, found the way the OS walks it: every link on the way is
// followed, a final link also when its target does not exist yet (that target is what a write
// through the link would create), and the first part that does not exist is taken, with what
// follows it, as written. False for a loop of links or a part that cannot be examined.
bool real_location(const fs::path& path, fs::path& out, int& links) {
  fs::path real = path.root_path();  // fully resolved at every step
  const fs::path rest = path.relative_path();
  for (auto it = rest.begin(); it != rest.end(); ++it) {
    const fs::path& part = *it;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      real = real.parent_path();  // the parent of a resolved folder is its real parent
      continue;
    }
    fs::path next = real / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (status.type() == fs::file_type::not_found) {
      for (++it; it != rest.end(); ++it) next /= *it;
      out = next.lexically_normal();
      return true;
    }
    if (ec || status.type() == fs::file_type::none) return false;
    if (status.type() != fs::file_type::symlink) {
      real = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return false;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return false;
    // A relative target is relative to the folder holding the link, which `real` is.
    if (!real_location(target.is_absolute() ? target : real / target, real, links)) return false;
  }
  out = std::move(real);
  return true;
}

bool real_location(const fs::path& path, fs::path& out) {
  int links = 0;
  return real_location(path, out, links);
}

}  // namespace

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
    path = root_ / framework::path_from_utf8(rest);
  } else {
    path = framework::path_from_utf8(input);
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

  // Symbolic links: where the path really leads, through every link on it including a final one
  // whose target is missing, must be inside the real folder.
  fs::path real_root, real;
  if (!real_location(root_, real_root) || !real_location(*path, real) ||
      !is_inside(strip_trailing_separator(real), strip_trailing_separator(real_root))) {
    return refused();
  }
  return path;
}

}  // namespace kavro::plugins::fs_detail
