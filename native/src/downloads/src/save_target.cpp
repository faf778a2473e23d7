/*
 * Decides where a download may be saved and opens the folder for it. check_save_target judges the
 * path by its text and splits it into a folder and the part below. open_target_folder then walks
 * that split on disk and refuses links on the way or at the name.
 */
#include "kavro/downloads/save_target.hpp"

#include "kavro/framework/command_args.hpp"
#include "kavro/framework/utf8_path.hpp"

namespace kavro::downloads {

namespace fs = std::filesystem;
using framework::Links;
using framework::RootedDir;

Result<SaveTarget> check_save_target(const std::string& path, bool chosen,
                                     const fs::path& downloads_folder) {
  auto refused = [&] { return make_error("path not allowed: " + framework::excerpt(path)); };
  if (path.empty() || path.find('\0') != std::string::npos) return refused();
  const fs::path target = framework::path_from_utf8(path);
  if (!target.is_absolute() || !target.has_filename()) return refused();
  for (const auto& part : target) {
    if (part == "..") return refused();
  }
  // A chosen path may lie in any folder, so downloads_folder is not consulted.
  if (chosen) return SaveTarget{target.parent_path(), target.filename()};
  if (downloads_folder.empty()) return refused();
  const fs::path folder = downloads_folder.lexically_normal();
  // With the folder /d, /d/a/x.bin gives a/x.bin, /e/x.bin gives ../e/x.bin and /d gives a single
  // dot; the last two are refused.
  const fs::path inside = target.lexically_normal().lexically_relative(folder);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return refused();
  return SaveTarget{folder, inside};
}

std::string target_failure(const std::string& reason) {
  if (reason == framework::kLinkOnPath || reason == framework::kThroughLink ||
      reason == framework::kOutsideFolder) {
    return kLinkRefused;
  }
  return reason;
}

Result<RootedDir> open_target_folder(const SaveTarget& target) {
  auto start = RootedDir::open(target.folder, Links::kRefuse);
  if (!start) return Error{start.error()};
  auto folder = start->open_folder(target.below.parent_path());
  if (!folder) return make_error(target_failure(folder.error()));
  auto there = folder->entry(target.below.filename());
  if (!there) return make_error(target_failure(there.error()));
  // A name that does not exist yet passes.
  if (*there && (*there)->is_symlink) return make_error(kLinkRefused);
  return folder;
}

}  // namespace kavro::downloads
