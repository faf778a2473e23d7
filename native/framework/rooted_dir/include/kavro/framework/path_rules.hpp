#pragma once
// What a check of a path by its text and the rooted walk (rooted_dir.hpp) agree on, kept in one
// place so that they keep agreeing.

#include <filesystem>

namespace kavro::framework {

// Links followed on one walk before it counts as a loop: as many as the OS allows.
inline constexpr int kMaxLinks = 40;

// Whether `path` lies below `root`, lexically (both absolute and normal).
inline bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace kavro::framework
