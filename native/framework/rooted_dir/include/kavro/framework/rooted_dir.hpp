#pragma once
// A folder held open, and file operations below it made from that handle one name at a time.
// Checking a path and then opening it by name leaves a moment in which another process can swap a
// folder on the way for a link; walking from the handle, with no step resolved by the operating
// system on its own, no swap can lead a call out of the folder. What a link met on the way does is
// the folder's rule (Links): read and followed by the walk itself while it stays inside, or
// refused. The page's data folder (the fs plugin) follows links that stay inside; the folder a
// download writes to refuses every link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::framework {

// The error of an operation whose walk would leave the folder.
inline constexpr std::string_view kOutsideFolder = "the path leads out of the folder";
// The error of a write, or a rename onto a name, that ends in a symbolic link.
inline constexpr std::string_view kThroughLink = "the path ends in a symbolic link";
// The error of a walk under Links::kRefuse that meets a link.
inline constexpr std::string_view kLinkOnPath = "the path goes through a symbolic link";

enum class Links {
  kFollowInside,  // a link is followed while it leads to a place inside the folder
  kRefuse,        // a link anywhere below the folder fails the operation (kLinkOnPath)
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

class RootedDir {
 public:
  // Holds `root`, an existing folder (reached by its name, links included, once, here).
  static Result<RootedDir> open(const std::filesystem::path& root,
                                Links links = Links::kFollowInside);
  ~RootedDir();
  RootedDir(RootedDir&& other) noexcept;
  RootedDir& operator=(RootedDir&&) = delete;
  RootedDir(const RootedDir&) = delete;
  RootedDir& operator=(const RootedDir&) = delete;

  // The operations take `relative`, a lexically normal path inside the folder ("" for the folder
  // itself). Failures carry kOutsideFolder, kThroughLink, kLinkOnPath or the operating system's
  // text.

  // An OS file handle opened with the open(2) `flags`. A final link is followed (inside the folder,
  // and only under kFollowInside) unless the flags write: a write never goes through a link at its
  // last step.
  Result<int> open_file(const std::filesystem::path& relative, int flags) const;
  // What is there, a link not followed; nothing when nothing is.
  Result<std::optional<DirEntry>> entry(const std::filesystem::path& relative) const;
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
  // Renames `from` to `to`, replacing a file there, never a link (kThroughLink). A link put at `to`
  // after that look is what the rename replaces: the link itself, never what it leads to.
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // The folder at `relative`, held open under the same rule for links; a swap of a folder on its
  // way after this no longer changes what the new handle names.
  Result<RootedDir> open_folder(const std::filesystem::path& relative) const;

  // The folder's name as it was reached (for messages and lists; the handle is what operates).
  const std::filesystem::path& path() const { return root_; }

 private:
  RootedDir(int fd, std::filesystem::path root, std::filesystem::path real_root, Links links)
      : fd_(fd), root_(std::move(root)), real_root_(std::move(real_root)), links_(links) {}
  struct Walker;

  int fd_;                           // the folder; -1 once moved from (and on Windows)
  std::filesystem::path root_;       // as configured, lexically normal
  std::filesystem::path real_root_;  // where it really is (absolute links are judged by both)
  Links links_;
};

}  // namespace kavro::framework
