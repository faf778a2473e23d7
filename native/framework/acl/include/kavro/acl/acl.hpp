#pragma once
// The permission check every page call passes before any handler runs, and the file-system scope
// that limits a call granted only through scoped entries.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/acl/glob.hpp"
#include "kavro/acl/tables.hpp"
#include "kavro/framework/context.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::acl {

// "Command " + command_key + " not allowed by ACL"
std::string not_allowed_message(std::string_view command_key);

// How scopes limit one call.
struct ScopeDecision {
  bool allowed = false;  // the call passes the check at all
  // Only scoped entries allowed the call: its paths must match `allow` and none of `deny`.
  // False when an unscoped entry allowed it (then no scope limits it).
  bool limited = false;
  std::vector<std::string> allow;  // the matching entries' scopes plus the plugin's global scope
  std::vector<std::string> deny;

  // Whether `path` (absolute, normalised, '/'-separated) may be used by the call.
  bool permits(std::string_view path, const ScopeVariables& variables) const;
};

class Acl final : public framework::CommandGuard {
 public:
  explicit Acl(Tables tables);

  // Allowed when an entry of the command's key belongs to a capability whose window patterns
  // match `window_label` and the page is local content. An own command (bare name) that no
  // manifest declares is left to the router, which answers it as not found, but only for windows
  // a capability covers. Refusal text: not_allowed_message(command_key).
  Result<void> check(std::string_view command_key, std::string_view window_label,
                     bool local_content) const override;

  ScopeDecision scope_for(std::string_view command_key, std::string_view window_label,
                          bool local_content) const;

  // The global scope of a plugin ("fs"); null when the plugin keeps none.
  const Scope* global_scope(std::string_view plugin) const;

  // Whether some manifest declares the command (granted or not).
  bool declares(std::string_view command_key) const;

  // Introspection.
  std::size_t grant_entry_count() const { return tables_.entries.size(); }
  std::size_t command_count() const { return grant_.size(); }
  std::vector<std::string> granted_commands() const;  // sorted
  std::vector<const GrantEntry*> entries_for(std::string_view command_key) const;
  const Manifest* manifest(std::string_view key) const { return tables_.find_manifest(key); }
  const Tables& tables() const { return tables_; }

 private:
  bool covers(std::size_t capability, std::string_view window_label, bool local_content) const;

  Tables tables_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> grant_;  // key -> entry indices
  std::set<std::string, std::less<>> declared_;  // every manifest command key
};

// The program's built-in tables, resolved at build time. Built on first use; immutable.
const Acl& builtin_acl();
// The same object as the application context's permission check.
std::shared_ptr<const framework::CommandGuard> builtin_guard();

}  // namespace kavro::acl
