#pragma once
// The permission tables: permission manifests, capabilities and the grant resolved from them.
// Written by the build-time generator from native/config/ and read by the run-time check.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::acl {

// The manifest of the program's own commands; its commands are called by their bare names.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Path patterns ("$APPDATA/**"): a path is allowed when it matches an allow pattern and no deny
// one.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const Scope&) const = default;
};

struct Permission {
  std::string identifier;  // within its manifest: "allow-exists"
  std::string description;
  std::vector<std::string> commands;  // bare command names of the manifest's plugin
  std::optional<Scope> scope;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers of permissions or sets of the same manifest
  bool operator==(const PermissionSet&) const = default;
};

struct Manifest {
  std::string key;  // "__app-acl__", "core:window", "fs", ...
  std::string description;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  bool global_scope = false;  // the plugin keeps a global scope (present even when empty)
  bool operator==(const Manifest&) const = default;

  const Permission* find_permission(std::string_view identifier) const;
  const PermissionSet* find_set(std::string_view identifier) const;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;  // label globs: "*" any run, "?" one character
  bool local = true;                 // granted to local content (remote content is never granted)
  bool operator==(const Capability&) const = default;
};

// One grant of one command through one permission reference of a capability.
struct GrantEntry {
  std::string command;               // the call's key: bare name or "plugin:<plugin>|<command>"
  std::size_t capability = 0;        // index into Tables::capabilities
  std::optional<std::size_t> scope;  // index into Tables::scopes; none: not limited by a scope
  std::string permission;            // the permission that granted it: "fs:allow-exists"
  bool operator==(const GrantEntry&) const = default;
};

struct GlobalScope {
  std::string plugin;
  Scope scope;
  bool operator==(const GlobalScope&) const = default;
};

struct Tables {
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;
  std::vector<Scope> scopes;
  std::vector<GrantEntry> entries;
  std::vector<GlobalScope> global_scopes;
  bool operator==(const Tables&) const = default;

  const Manifest* find_manifest(std::string_view key) const;
};

// The plugin name a manifest's commands are called under: "" for the program's own manifest,
// "window" for "core:window", the key itself otherwise.
std::string plugin_of_manifest(std::string_view manifest_key);

// The call key of `command` of the manifest `manifest_key`: the bare name for the program's own
// commands, "plugin:" + plugin + "|" + command otherwise.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The tables built into the program (generated from native/config/ at build time).
Tables builtin_tables();

}  // namespace kavro::acl
