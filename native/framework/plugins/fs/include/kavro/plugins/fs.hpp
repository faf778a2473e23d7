#pragma once
// The "fs" plugin: the page's file access (BRIDGE.md: exists, mkdir, read_file, read_text_file,
// read_text_file_lines[_next], write_file, open, write, read_dir, remove).
//
// Every call reaches only the application data folder (AppPaths::data_dir, "$APPDATA" in a path),
// whatever the permission scopes say: paths are normalised lexically, and one that climbs out of
// the folder (also when percent-decoded), leads out of it through a symbolic link, or is an
// absolute path elsewhere is refused with "path not allowed: <path>".
//
// Open files and line readers are resources numbered from 1; the page closes them through the
// "resources" plugin (make_resources_plugin).

#include <cstdint>
#include <functional>
#include <memory>

#include "kavro/framework/plugin.hpp"

namespace kavro::plugins {

class FsPlugin : public framework::Plugin {
 public:
  // Closes an open file or line reader; false when `rid` names none.
  virtual bool close_resource(std::uint32_t rid) = 0;
  // The same, as a function that stays valid after the plugin is gone.
  virtual std::function<bool(std::uint32_t)> resource_closer() const = 0;
};

std::unique_ptr<FsPlugin> make_fs_plugin();

// The "resources" plugin: close {rid} -> null, rejecting "resource id <rid> is invalid" for an id
// that `close` does not know.
std::unique_ptr<framework::Plugin> make_resources_plugin(std::function<bool(std::uint32_t)> close);

}  // namespace kavro::plugins
