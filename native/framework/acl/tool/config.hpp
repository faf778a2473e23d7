#pragma once
// Reading the permission files of native/config/ and resolving the capabilities into the grant,
// done by the build-time generator. Every problem is reported as one text naming the file.

#include <string>
#include <vector>

#include "kavro/acl/tables.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::acl::config {

struct SourceFile {
  std::string path;  // shown in error texts
  std::string text;  // JSON
};

// One permission manifest file: {"key", "description"?, "global_scope"?, "autogenerate"?,
// "permissions"?, "sets"?}. "autogenerate" lists commands that each get a permission
// "allow-<command with '_' as '-'>" allowing just that command.
Result<Manifest> parse_manifest(const SourceFile& file);

// Reads every manifest and capability and resolves the grant: one entry per command of each
// permission that a capability reference reaches (sets expanded), scoped by the permission's own
// scope and the reference's inline "allow"/"deny" patterns. Permissions without commands add their
// scope to the plugin's global scope.
Result<Tables> resolve(const std::vector<SourceFile>& permission_files,
                       const std::vector<SourceFile>& capability_files);

// C++ source defining kavro::acl::builtin_tables() that returns `tables`.
std::string generate_source(const Tables& tables);

}  // namespace kavro::acl::config
