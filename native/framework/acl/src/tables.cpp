/*
 * Looks up table rows by exact name with linear scans and builds the string that names a command.
 * A miss gives null; a hit points into the container itself, so it is valid only while that stays
 * unchanged. The command string is built from the plugin name, which is the manifest key without
 * its core: prefix.
 */
#include "kavro/acl/tables.hpp"

#include <algorithm>

namespace kavro::acl {

const Permission* Manifest::find_permission(std::string_view identifier) const {
  const auto it = std::find_if(permissions.begin(), permissions.end(),
                               [&](const Permission& p) { return p.identifier == identifier; });
  return it == permissions.end() ? nullptr : &*it;
}

const PermissionSet* Manifest::find_set(std::string_view identifier) const {
  const auto it = std::find_if(sets.begin(), sets.end(),
                               [&](const PermissionSet& s) { return s.identifier == identifier; });
  return it == sets.end() ? nullptr : &*it;
}

const Manifest* Tables::find_manifest(std::string_view key) const {
  const auto it = std::find_if(manifests.begin(), manifests.end(),
                               [&](const Manifest& m) { return m.key == key; });
  return it == manifests.end() ? nullptr : &*it;
}

std::string plugin_of_manifest(std::string_view manifest_key) {
  if (manifest_key == kAppManifestKey) return {};
  constexpr std::string_view core = "core:";
  if (manifest_key.substr(0, core.size()) == core)
    return std::string(manifest_key.substr(core.size()));
  return std::string(manifest_key);
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  // With core:tool and get_all this gives plugin:tool|get_all; a key without the prefix, such as
  // fs, is used whole.
  return "plugin:" + plugin_of_manifest(manifest_key) + "|" + std::string(command);
}

}  // namespace kavro::acl
