#pragma once
// The application data folder held open, and every file operation of the page made from that
// handle one name at a time. Checking a path and then opening it by name leaves a moment in which
// another process can swap a folder on the way for a link; walking from the handle, with no step
// resolved by the operating system on its own, no swap can lead a call out of the folder. Links
// met on the way are read and followed by the walk itself, and only while they stay inside.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::fs_detail {

// The error of an operation whose walk would leave the folder.
inline constexpr std::string_view kOutsideFolder = "the path leads out of the folder";
// File::open's error for a write whose path ends in a symbolic link.
inline constexpr std::string_view kThroughLink = "the path ends in a symbolic link";

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

class RootedDir {
 public:
  // Holds `root`, an existing folder (reached by its name, links included, once, here).
  static Result<RootedDir> open(const std::filesystem::path& root);
  ~RootedDir();
  RootedDir(RootedDir&& other) noexcept;
  RootedDir& operator=(RootedDir&&) = delete;
  RootedDir(const RootedDir&) = delete;
  RootedDir& operator=(const RootedDir&) = delete;

  // The operations take `relative`, a lexically normal path inside the folder ("" for the folder
  // itself). Failures carry kOutsideFolder, kThroughLink or the operating system's text.

  // An OS file handle opened with the open(2) `flags`. A final link is followed (inside the folder)
  // unless the flags write: a write never goes through a link at its last step.
  Result<int> open_file(const std::filesystem::path& relative, int flags) const;
  // Whether anything (a link included) is there.
  Result<bool> exists(const std::filesystem::path& relative) const;
  // Creates the folder; with `recursive` also the missing ones above it, and an existing folder
  // is no error.
  Result<void> make_dir(const std::filesystem::path& relative, bool recursive) const;
  // The entries of a folder (links are not followed).
  Result<std::vector<DirEntry>> list(const std::filesystem::path& relative) const;
  // Removes a file, a link (never what it leads to) or an empty folder; with `recursive` a folder
  // with everything in it.
  Result<void> remove(const std::filesystem::path& relative, bool recursive) const;

 private:
  RootedDir(int fd, std::filesystem::path root, std::filesystem::path real_root)
      : fd_(fd), root_(std::move(root)), real_root_(std::move(real_root)) {}
  struct Walker;

  int fd_;                           // the folder; -1 once moved from
  std::filesystem::path root_;       // as configured, lexically normal
  std::filesystem::path real_root_;  // where it really is (absolute links are judged by both)
};

}  // namespace kavro::plugins::fs_detail
