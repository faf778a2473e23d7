#pragma once
// Where a download may write: the page names the path, but only one the user picked in the save
// dialog, or one inside the downloads folder, is taken.

#include <filesystem>
#include <string>

#include "kavro/framework/result.hpp"

namespace kavro::downloads {

// The path to save to for the page's `path` text. Refused with "path not allowed: <path>" when it
// is empty, holds a NUL, is relative or climbs with "..", and when it is neither `chosen` by the
// user nor inside `downloads_folder` (empty: none).
Result<std::filesystem::path> check_save_target(const std::string& path, bool chosen,
                                                const std::filesystem::path& downloads_folder);

}  // namespace kavro::downloads
