#pragma once
// Paths the user picked in a save dialog of this run. A command that writes where the page says
// (a download) writes only to such a path, so a page cannot name any file the user never chose.

#include <string>
#include <string_view>

namespace kavro::framework {

// Notes `path` as chosen by the user; the most recent choices are kept.
void remember_chosen_save_path(std::string_view path);
// Whether the user picked exactly `path` in a save dialog.
bool is_chosen_save_path(std::string_view path);
// Forgets every choice (tests).
void forget_chosen_save_paths();

}  // namespace kavro::framework
