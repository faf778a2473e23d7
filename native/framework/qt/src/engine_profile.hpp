#pragma once
// Where the web engine keeps its profile: the pages' storage (the session's tokens among it) and
// its cache. It lies among the program's own state, outside every folder a page reaches (the fs
// plugin's data folder, the SQL plugin's configuration folder), so that no scope check has to
// know the engine's files: a walk from a page's folder meets them only through a link, and the
// walks follow no link out of their folder.

#include <filesystem>
#include <string>

#include "kavro/framework/app_handle.hpp"

namespace kavro::qt {

std::filesystem::path engine_profile_dir(const framework::AppPaths& paths);

enum class ProfileMove {
  kNothing,          // no profile in the old place
  kMoved,            // moved, sessions kept
  kLeftoverRemoved,  // one in the old place beside the current one (an older build ran): removed
  kFailed,           // could not be moved: removed, the engine starts with an empty profile
};

struct ProfileMoveReport {
  ProfileMove outcome = ProfileMove::kNothing;
  std::string log_line;  // what was done, for the log (which may not be set up yet); empty: nothing
};

// Earlier builds kept the profile in the local data folder, which on Linux is the data folder the
// page reaches. A profile found there is moved to engine_profile_dir once, before the engine
// opens it; one that cannot be moved is not left there.
ProfileMoveReport move_old_engine_profile(const framework::AppPaths& paths);

}  // namespace kavro::qt
