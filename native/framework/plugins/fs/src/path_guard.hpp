#pragma once
// Decides which paths the page may touch: only the application data folder and what lies below it.

#include <filesystem>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::fs_detail {

class PathGuard {
 public:
  explicit PathGuard(std::filesystem::path root);

  // The path to operate on for `input` ("$APPDATA/...", or an absolute path inside the folder):
  // lexically normalised, so the OS never resolves a ".." that was checked differently. Refused
  // with "path not allowed: <input>" when it escapes, lexically, after percent-decoding, or through
  // a symbolic link anywhere on it (a final link whose target does not exist yet included).
  Result<std::filesystem::path> resolve(std::string_view input) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  Result<std::filesystem::path> lexical(std::string_view input) const;

  std::filesystem::path root_;  // lexically normal, no trailing separator
};

}  // namespace kavro::plugins::fs_detail
