#include "engine_profile.hpp"

#include <system_error>

#include "kavro/framework/utf8_path.hpp"

namespace kavro::qt {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProfileFolder = "webview";

std::string text(const fs::path& p) { return framework::path_to_utf8(p); }

// `from` to `to` on one file system by a rename, across two by a copy (links as links) and a
// removal.
std::error_code move_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return ec;
  fs::rename(from, to, ec);
  if (ec != std::errc::cross_device_link) return ec;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  std::error_code ignored;
  if (ec) {
    fs::remove_all(to, ignored);
    return ec;
  }
  fs::remove_all(from, ignored);
  return {};
}

}  // namespace

fs::path engine_profile_dir(const framework::AppPaths& paths) {
  return paths.state_dir / kProfileFolder;
}

ProfileMoveReport move_old_engine_profile(const framework::AppPaths& paths) {
  const fs::path old_dir = paths.local_data_dir / kProfileFolder;
  const fs::path new_dir = engine_profile_dir(paths);
  std::error_code ec;
  if (old_dir.lexically_normal() == new_dir.lexically_normal() ||
      !fs::exists(fs::symlink_status(old_dir, ec))) {
    return {};
  }
  if (fs::exists(fs::symlink_status(new_dir, ec))) {
    fs::remove_all(old_dir, ec);  // a link goes as a link
    return {ProfileMove::kLeftoverRemoved,
            "removed the web engine's profile that an older build left in " + text(old_dir)};
  }
  if (const std::error_code moved = move_folder(old_dir, new_dir); moved) {
    // Left where a page can read it, it would hand the page the session's tokens.
    fs::remove_all(old_dir, ec);
    return {ProfileMove::kFailed, "could not move the web engine's profile from " + text(old_dir) +
                                      " to " + text(new_dir) + " (" + moved.message() +
                                      "): removed it, the pages start anew"};
  }
  return {ProfileMove::kMoved,
          "moved the web engine's profile from " + text(old_dir) + " to " + text(new_dir)};
}

}  // namespace kavro::qt
