#pragma once
// Opening a module of this program, or a system library, when a feature first needs it (a share,
// a microphone, a download), so that start-up maps only what the window and the page need.
//
// Our modules are looked up beside the executable, then in the install layout's library folder
// (<executable folder>/../lib/kavro). A module or library that cannot be opened, or lacks the
// entry asked for, gives a null symbol and an English reason; the reason also goes to the failure
// reporter (the program's log once the shell has set it, standard error before). Nothing opened
// is ever closed: the objects it made live as long as the process.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavro::on_demand {

struct Opened {
  void* symbol = nullptr;  // null when it could not be opened
  std::string error;       // why not, in English; empty on success
};

// The folders our modules are looked up in, in order.
std::vector<std::filesystem::path> module_folders();

// Opens `file_name` (e.g. "kavro_media_room.so") from the first of `folders` that holds it and
// looks up `entry` in it.
Opened open_module(const std::string& file_name, const char* entry,
                   const std::vector<std::filesystem::path>& folders = module_folders());

// Opens a system library by its name for the loader ("libcurl.so.4") and looks up each of
// `symbols`, in order, into `addresses`; fails as a whole when one is missing.
std::string open_library(const std::string& soname, const std::vector<const char*>& symbols,
                         std::vector<void*>& addresses);

// Where failures to open are reported (an English line naming what was not opened and why).
using Reporter = std::function<void(const std::string& line)>;
void set_failure_reporter(Reporter reporter);

}  // namespace kavro::on_demand
