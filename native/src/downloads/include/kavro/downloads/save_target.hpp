#pragma once
// Where a download may write: the page names the path, but only one the user picked in the save
// dialog, or one inside the downloads folder, is taken; and the folder that will hold the file is
// reached from a handle, so that no link (and no folder swapped for one) leads the file elsewhere.

#include <filesystem>
#include <string>

#include "kavro/framework/result.hpp"
#include "kavro/framework/rooted_dir.hpp"

namespace kavro::downloads {

// The answer of a download whose path goes through a symbolic link, or ends in one.
inline constexpr const char* kLinkRefused =
    "В пути к файлу есть символическая ссылка: сохраните файл в другую папку или под другим именем";

struct SaveTarget {
  // Where the walk to the file starts: the downloads folder, or the folder of the path the user
  // picked. It is reached by its name, once, links included: those are the user's own.
  std::filesystem::path folder;
  // The rest of the path, ending in the file's name: walked from the folder's handle, no link
  // followed.
  std::filesystem::path below;

  std::filesystem::path path() const { return folder / below; }
};

// The target for the page's `path` text. Refused with "path not allowed: <path>" when it is empty,
// holds a NUL, is relative or climbs with "..", and when it is neither `chosen` by the user nor
// inside `downloads_folder` (empty: none).
Result<SaveTarget> check_save_target(const std::string& path, bool chosen,
                                     const std::filesystem::path& downloads_folder);

// The folder that holds the target's file, held open: the start folder by its name, then each
// folder below it from the handle of the one before, no link followed. A link on the way, or at
// the file's name, is refused with kLinkRefused; other failures carry the system's text.
Result<framework::RootedDir> open_target_folder(const SaveTarget& target);

// What a failure of an operation in that folder tells the page: kLinkRefused for a link.
std::string target_failure(const std::string& reason);

}  // namespace kavro::downloads
