#pragma once
// Where a database named by the page may be: a file inside the configuration folder, reached from a
// handle on that folder without following any link, so a folder swapped for a link cannot place
// the database elsewhere.

#include <filesystem>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::sql {

// prepare_database_file's error for a link on the way.
inline constexpr const char* kThroughLink = "the path goes through a symbolic link";

// Creates the folders on the way to `relative` (a lexically normal path inside `folder`) and the
// file itself when missing, refusing a link at any step. Answers the file's path under the
// folder's real location, which is what the engine then opens; the engine's own resolution of it
// is compared with this answer after the open (see Database::file_name).
Result<std::filesystem::path> prepare_database_file(const std::filesystem::path& folder,
                                                    const std::filesystem::path& relative);

}  // namespace kavro::plugins::sql
