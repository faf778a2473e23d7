/*
 * Decides whether a page's call may run and which paths it may touch. The constructor indexes the
 * tables once, by command key and by declared command, and the other methods only read them.
 * scope_for() looks up the key, keeps the entries whose capability covers the window and merges
 * their scopes with the plugin's global one. check() uses that decision and adds one exception for
 * undeclared own commands, while permits() applies the merged patterns to a single path.
 */
#include "kavro/acl/acl.hpp"

#include <algorithm>
#include <utility>

namespace kavro::acl {
namespace {

// The caller chooses what a pattern with a missing variable means: permits() passes false for
// allow patterns, which skips them, and true for deny patterns, which counts them as a match. Both
// choices lean towards refusal.
bool any_matches(const std::vector<std::string>& patterns, std::string_view path,
                 const ScopeVariables& variables, bool unknown_variable_matches) {
  for (const std::string& pattern : patterns) {
    const std::optional<std::string> expanded = expand_scope_pattern(pattern, variables);
    if (!expanded) {
      if (unknown_variable_matches) return true;
      continue;
    }
    if (path_match(*expanded, path)) return true;
  }
  return false;
}

// Keeps the order of first appearance; several entries may name the same scope or overlapping
// ones.
void append_unique(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& item : from) {
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
  }
}

}  // namespace

std::string not_allowed_message(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

bool ScopeDecision::permits(std::string_view path, const ScopeVariables& variables) const {
  if (!allowed) return false;
  // A limited call with an empty allow list is refused for every path. An unlimited call skips
  // this test but still faces the deny patterns below.
  if (limited && !any_matches(allow, path, variables, false)) return false;
  // A deny pattern that cannot be resolved refuses everything rather than nothing.
  return !any_matches(deny, path, variables, true);
}

// The index holds positions in tables_.entries, which stay valid because the tables are not
// changed after construction.
Acl::Acl(Tables tables) : tables_(std::move(tables)) {
  for (std::size_t i = 0; i < tables_.entries.size(); ++i) {
    grant_[tables_.entries[i].command].push_back(i);
  }
  // Permission sets add nothing here, since they only name permissions of the same manifest.
  for (const Manifest& manifest : tables_.manifests) {
    for (const Permission& permission : manifest.permissions) {
      for (const std::string& command : permission.commands)
        declared_.insert(command_key(manifest.key, command));
    }
  }
}

bool Acl::covers(std::size_t capability, std::string_view window_label, bool local_content) const {
  // An index outside the table covers nothing, and neither does a capability with an empty window
  // list.
  if (capability >= tables_.capabilities.size()) return false;
  const Capability& cap = tables_.capabilities[capability];
  if (!local_content || !cap.local) return false;
  return std::any_of(cap.windows.begin(), cap.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, window_label); });
}

Result<void> Acl::check(std::string_view command_key, std::string_view window_label,
                        bool local_content) const {
  const ScopeDecision decision = scope_for(command_key, window_label, local_content);
  if (decision.allowed) return {};
  // An own command no permission speaks of has no handler either; let the router answer it as not
  // found, but only to windows that may call own commands at all.
  const bool own = command_key.substr(0, 7) != "plugin:";
  // A declared own command without a grant is still refused; only an undeclared one can pass here.
  if (own && !declares(command_key)) {
    for (std::size_t c = 0; c < tables_.capabilities.size(); ++c) {
      if (covers(c, window_label, local_content)) return {};
    }
  }
  return make_error(not_allowed_message(command_key));
}

// An unknown key, a remote page or a window no entry covers gives the default decision, with
// `allowed` false.
ScopeDecision Acl::scope_for(std::string_view command_key, std::string_view window_label,
                             bool local_content) const {
  ScopeDecision decision;
  if (!local_content) return decision;
  const auto it = grant_.find(command_key);
  if (it == grant_.end()) return decision;
  bool unscoped = false;
  for (const std::size_t index : it->second) {
    const GrantEntry& entry = tables_.entries[index];
    if (!covers(entry.capability, window_label, local_content)) continue;
    decision.allowed = true;
    if (!entry.scope || *entry.scope >= tables_.scopes.size()) {
      unscoped = true;
      continue;
    }
    const Scope& scope = tables_.scopes[*entry.scope];
    append_unique(decision.allow, scope.allow);
    append_unique(decision.deny, scope.deny);
  }
  if (!decision.allowed) return decision;
  // 7 is the length of "plugin:". The clamp matters because this line also runs for own commands,
  // whose shorter names would make substr throw.
  const std::string_view rest = command_key.substr(std::min<std::size_t>(7, command_key.size()));
  // "plugin:fs|exists" leaves "fs|exists", so the global scope of "fs" is used. Own commands have
  // none.
  const Scope* global = command_key.substr(0, 7) == "plugin:"
                            ? global_scope(rest.substr(0, rest.find('|')))
                            : nullptr;
  // One unscoped entry lifts the limits of all scoped ones, whatever their order, so this waits
  // until the loop has seen every entry. Only the plugin's global deny patterns remain in force.
  if (unscoped) {
    decision.limited = false;
    decision.allow.clear();
    decision.deny.clear();
    if (global) decision.deny = global->deny;
    return decision;
  }
  decision.limited = true;
  // The global scope works both ways: its allow patterns widen the call and its deny patterns
  // narrow it.
  if (global) {
    append_unique(decision.allow, global->allow);
    append_unique(decision.deny, global->deny);
  }
  return decision;
}

// The pointer leads into tables_ and is valid only as long as this object; the first entry for a
// name wins.
const Scope* Acl::global_scope(std::string_view plugin) const {
  const auto it = std::find_if(tables_.global_scopes.begin(), tables_.global_scopes.end(),
                               [&](const GlobalScope& g) { return g.plugin == plugin; });
  return it == tables_.global_scopes.end() ? nullptr : &it->scope;
}

bool Acl::declares(std::string_view command_key) const {
  return declared_.find(command_key) != declared_.end();
}

std::vector<std::string> Acl::granted_commands() const {
  std::vector<std::string> out;
  out.reserve(grant_.size());
  // The map iterates in key order, so the result is sorted without a sort.
  for (const auto& [key, entries] : grant_) out.push_back(key);
  return out;
}

// Lists the entries of all capabilities without looking at windows; the pointers lead into
// tables_.
std::vector<const GrantEntry*> Acl::entries_for(std::string_view command_key) const {
  std::vector<const GrantEntry*> out;
  if (const auto it = grant_.find(command_key); it != grant_.end()) {
    for (const std::size_t index : it->second) out.push_back(&tables_.entries[index]);
  }
  return out;
}

const Acl& builtin_acl() {
  // Initialised once on the first call, even when several threads arrive together.
  static const Acl acl(builtin_tables());
  return acl;
}

std::shared_ptr<const framework::CommandGuard> builtin_guard() {
  // Aliases the function-local static; nothing is freed when the last pointer goes.
  return std::shared_ptr<const framework::CommandGuard>(std::shared_ptr<void>(), &builtin_acl());
}

}  // namespace kavro::acl
