#pragma once
// The list of the downloads' partial files on disk, in the program's own folder.

#include <filesystem>

namespace kavro::downloads {

// Removes the partial files that the list at `file` names (left by a run that was killed or ended
// before its downloads did) and keeps the list there from now on. Called once at start.
void keep_part_journal(const std::filesystem::path& file);

}  // namespace kavro::downloads
