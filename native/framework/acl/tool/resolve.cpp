/*
 * Turns permission manifests and capability files into the tables of granted commands and scopes.
 * Each manifest is parsed and checked on its own, then all of them are stored before the first
 * capability is read, because capabilities refer to manifests by key. A capability's references
 * are looked up, sets are expanded to their permissions, and each command found becomes a grant
 * entry that points to its capability and scope by index. Helpers report problems by throwing
 * ConfigError, which parse_manifest() and resolve() catch and return as an error prefixed with the
 * file path, so the first problem ends the run.
 */
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config.hpp"

namespace kavro::acl::config {
namespace {

using nlohmann::json;

// Raised while reading one file; resolve() turns it into the error text.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An empty `where` stands for the top level of the file, and the message then has no location
// prefix.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ConfigError(where.empty() ? what : where + ": " + what);
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Empty text is refused here, which is why neither identifiers, command names nor the parts of a
// manifest key can be empty.
bool all_of_chars(std::string_view text, bool (*ok)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ok);
}
bool lower_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
bool command_char(char c) { return lower_ident_char(c) || (c >= 'A' && c <= 'Z') || c == '_'; }

bool valid_identifier(std::string_view id) { return all_of_chars(id, lower_ident_char); }
bool valid_command(std::string_view command) { return all_of_chars(command, command_char); }
// Apart from the application's own key, a key is one or more identifiers joined by ':'. "a:b"
// passes as two parts, while "a:", ":b" and "a::b" fail because one part is empty.
bool valid_manifest_key(std::string_view key) {
  if (key == kAppManifestKey) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = key.find(':', start);
    // For the last part the length is npos, which substr() takes as the rest of the key.
    const std::string_view part =
        key.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (!valid_identifier(part)) return false;
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

json parse_json(const SourceFile& file) {
  try {
    json doc = json::parse(file.text);
    // This ConfigError passes the handler below, which takes only json::parse_error, so its text
    // is not labelled as malformed JSON.
    if (!doc.is_object()) fail("", "the file must hold one JSON object");
    return doc;
  } catch (const json::parse_error& e) {
    fail("", std::string("malformed JSON: ") + e.what());
  }
}

// Refusing unknown keys turns a misspelt optional key into an error; otherwise it would silently
// count as absent.
void only_keys(const json& object, const std::string& where,
               std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      fail(where, "unknown key " + in_quotes(key));
  }
}

// Returns null for an absent key. The pointer refers into `object` and is valid only while that
// object lives unchanged.
const json* field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_field(const json& object, const char* key, const std::string& where,
                         bool required) {
  const json* value = field(object, key);
  if (!value) {
    if (required) fail(where, "missing " + in_quotes(key));
    return {};
  }
  if (!value->is_string()) fail(where, in_quotes(key) + " must be a string");
  return value->get<std::string>();
}

bool bool_field(const json& object, const char* key, const std::string& where, bool fallback) {
  const json* value = field(object, key);
  if (!value) return fallback;
  if (!value->is_boolean()) fail(where, in_quotes(key) + " must be true or false");
  return value->get<bool>();
}

// A missing key and an empty array both give an empty vector, so callers that need at least one
// item test the result for emptiness.
std::vector<std::string> strings_field(const json& object, const char* key,
                                       const std::string& where) {
  const json* value = field(object, key);
  if (!value) return {};
  if (!value->is_array()) fail(where, in_quotes(key) + " must be an array of strings");
  std::vector<std::string> out;
  for (const json& item : *value) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      fail(where, in_quotes(key) + " must hold non-empty strings");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

void no_duplicates(const std::vector<std::string>& items, const std::string& where,
                   const std::string& what) {
  // The set holds views into `items`, so the strings are not copied and must stay unchanged during
  // the loop.
  std::set<std::string_view> seen;
  for (const std::string& item : items) {
    if (!seen.insert(item).second) fail(where, what + " " + in_quotes(item) + " is listed twice");
  }
}

// Gives nullopt when both lists are absent or empty, so a Scope returned from here holds at least
// one pattern.
std::optional<Scope> scope_of(const json& object, const std::string& where) {
  Scope scope{strings_field(object, "allow", where), strings_field(object, "deny", where)};
  if (scope.allow.empty() && scope.deny.empty()) return std::nullopt;
  return scope;
}

Permission parse_permission(const json& item, const std::string& where) {
  if (!item.is_object()) fail(where, "a permission must be an object");
  only_keys(item, where, {"identifier", "description", "commands", "scope"});
  Permission permission;
  permission.identifier = string_field(item, "identifier", where, true);
  // From here on errors name the permission as well as its position, for example: permissions[2]
  // "read-all".
  const std::string here = where + " " + in_quotes(permission.identifier);
  if (!valid_identifier(permission.identifier)) fail(here, "identifiers use a-z, 0-9 and '-'");
  permission.description = string_field(item, "description", here, false);
  permission.commands = strings_field(item, "commands", here);
  for (const std::string& command : permission.commands) {
    if (!valid_command(command)) fail(here, "bad command name " + in_quotes(command));
  }
  no_duplicates(permission.commands, here, "command");
  if (const json* scope = field(item, "scope")) {
    if (!scope->is_object()) fail(here, "\"scope\" must be an object");
    only_keys(*scope, here + " scope", {"allow", "deny"});
    permission.scope = scope_of(*scope, here + " scope");
    if (!permission.scope) fail(here, "\"scope\" lists no path");
  }
  // Commands may be missing if there is a scope. Such a permission adds to the plugin's global
  // scope, and add_reference() reads its scope without a test because of this check.
  if (permission.commands.empty() && !permission.scope) fail(here, "the permission allows nothing");
  return permission;
}

// Turns "read_file" into "read-file"; upper-case letters stay as they are.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

Result<Manifest> parse_manifest(const SourceFile& file) {
  try {
    const json doc = parse_json(file);
    only_keys(doc, "",
              {"key", "description", "global_scope", "autogenerate", "permissions", "sets"});
    Manifest manifest;
    manifest.key = string_field(doc, "key", "", true);
    if (!valid_manifest_key(manifest.key)) fail("", "bad manifest key " + in_quotes(manifest.key));
    manifest.description = string_field(doc, "description", "", false);
    manifest.global_scope = bool_field(doc, "global_scope", "", false);

    if (const json* list = field(doc, "permissions")) {
      if (!list->is_array()) fail("", "\"permissions\" must be an array");
      for (std::size_t i = 0; i < list->size(); ++i) {
        manifest.permissions.push_back(
            parse_permission((*list)[i], "permissions[" + std::to_string(i) + "]"));
      }
    }
    // Generated permissions join the hand-written ones before the duplicate check below. Listing
    // both "read_file" and "read-file" therefore fails, since each yields "allow-read-file".
    for (const std::string& command : strings_field(doc, "autogenerate", "")) {
      if (!valid_command(command)) fail("autogenerate", "bad command name " + in_quotes(command));
      manifest.permissions.push_back(Permission{"allow-" + kebab(command),
                                                "Allows the " + command + " command.",
                                                {command},
                                                std::nullopt});
    }
    if (const json* list = field(doc, "sets")) {
      if (!list->is_array()) fail("", "\"sets\" must be an array");
      for (std::size_t i = 0; i < list->size(); ++i) {
        const json& item = (*list)[i];
        const std::string where = "sets[" + std::to_string(i) + "]";
        if (!item.is_object()) fail(where, "a set must be an object");
        only_keys(item, where, {"identifier", "description", "permissions"});
        PermissionSet set;
        set.identifier = string_field(item, "identifier", where, true);
        if (!valid_identifier(set.identifier)) fail(where, "identifiers use a-z, 0-9 and '-'");
        set.description = string_field(item, "description", where, false);
        set.permissions = strings_field(item, "permissions", where);
        if (set.permissions.empty())
          fail(where + " " + in_quotes(set.identifier), "the set lists no permission");
        no_duplicates(set.permissions, where, "permission");
        manifest.sets.push_back(std::move(set));
      }
    }

    // Permissions and sets share one space of names, because references and set members give a
    // bare identifier that may mean either.
    std::vector<std::string> identifiers;
    for (const Permission& p : manifest.permissions) identifiers.push_back(p.identifier);
    for (const PermissionSet& s : manifest.sets) identifiers.push_back(s.identifier);
    no_duplicates(identifiers, "", "identifier");
    // Members are checked only after all sets are read, so a set may name one that comes later in
    // the file. Sets that contain each other pass this check; expand() reports them once a
    // capability reaches them.
    for (const PermissionSet& set : manifest.sets) {
      for (const std::string& member : set.permissions) {
        if (!manifest.find_permission(member) && !manifest.find_set(member)) {
          fail("set " + in_quotes(set.identifier), "unknown permission " + in_quotes(member));
        }
      }
    }
    return manifest;
  } catch (const ConfigError& e) {
    return make_error(file.path + ": " + e.what());
  }
}

namespace {

// Fills the tables from one capability after another. The manifests must be complete and stay
// unmoved while it works, since it holds pointers to their permissions during a reference.
class Resolver {
 public:
  explicit Resolver(Tables& tables) : tables_(tables) {}

  void add_capability(const json& doc) {
    only_keys(doc, "", {"identifier", "description", "windows", "local", "permissions"});
    Capability capability;
    capability.identifier = string_field(doc, "identifier", "", true);
    if (!valid_identifier(capability.identifier))
      fail("", "bad capability identifier " + in_quotes(capability.identifier));
    // The table holds the capabilities of all files read so far, so identifiers must be unique
    // across files and not just within one.
    for (const Capability& other : tables_.capabilities) {
      if (other.identifier == capability.identifier)
        fail("", "capability " + in_quotes(other.identifier) + " exists twice");
    }
    capability.description = string_field(doc, "description", "", false);
    capability.windows = strings_field(doc, "windows", "");
    if (capability.windows.empty()) fail("", "\"windows\" must name at least one window pattern");
    no_duplicates(capability.windows, "windows", "pattern");
    capability.local = bool_field(doc, "local", "", true);
    if (!capability.local) fail("", "only local content can be granted (\"local\" must be true)");
    const json* refs = field(doc, "permissions");
    if (!refs || !refs->is_array() || refs->empty())
      fail("", "\"permissions\" must be a non-empty array");

    // The index is taken before the push and so equals the new capability's position; grant
    // entries store it in place of a pointer.
    const std::size_t index = tables_.capabilities.size();
    tables_.capabilities.push_back(std::move(capability));
    // The same identifier may appear again with a different inline scope, such as once allowing
    // "/a" and once "/b". The plain string form is recorded with empty text, which no dumped
    // object equals. Lists are compared in order, so the same patterns in another order count as
    // different.
    std::set<std::pair<std::string, std::string>> seen;  // identifier, inline scope as JSON
    for (std::size_t i = 0; i < refs->size(); ++i) {
      const std::string where = "permissions[" + std::to_string(i) + "]";
      const json& ref = (*refs)[i];
      std::string identifier;
      std::optional<Scope> inline_scope;
      if (ref.is_string()) {
        identifier = ref.get<std::string>();
      } else if (ref.is_object()) {
        only_keys(ref, where, {"identifier", "allow", "deny"});
        identifier = string_field(ref, "identifier", where, true);
        inline_scope = scope_of(ref, where);
        if (!inline_scope)
          fail(where, "a permission object must carry \"allow\" or \"deny\" paths");
      } else {
        fail(where, "a permission is a string or an object");
      }
      const std::string scope_text =
          inline_scope ? json{{"a", inline_scope->allow}, {"d", inline_scope->deny}}.dump()
                       : std::string();
      if (!seen.emplace(identifier, scope_text).second)
        fail(where, "permission " + in_quotes(identifier) + " is listed twice");
      add_reference(index, identifier, inline_scope, where);
    }
  }

 private:
  void add_reference(std::size_t capability, const std::string& identifier,
                     const std::optional<Scope>& inline_scope, const std::string& where) {
    // The split is at the last colon because manifest keys can contain colons: "a:b:allow-read"
    // gives key "a:b" and local id "allow-read". Without a colon the reference means the
    // application's own manifest.
    const std::size_t colon = identifier.rfind(':');
    const std::string key =
        colon == std::string::npos ? std::string(kAppManifestKey) : identifier.substr(0, colon);
    const std::string local_id =
        colon == std::string::npos ? identifier : identifier.substr(colon + 1);
    const Manifest* manifest = tables_.find_manifest(key);
    if (!manifest)
      fail(where,
           "unknown permission " + in_quotes(identifier) + ": no manifest " + in_quotes(key));
    if (!manifest->find_permission(local_id) && !manifest->find_set(local_id)) {
      fail(where, "unknown permission " + in_quotes(identifier) + ": manifest " + in_quotes(key) +
                      " has no " + in_quotes(local_id));
    }
    std::vector<const Permission*> leaves;
    std::set<std::string> visiting;
    expand(*manifest, local_id, leaves, visiting, where);

    const std::string plugin = plugin_of_manifest(manifest->key);
    // Drops repeats of a command with the same scope index. Two unscoped permissions that both
    // list a command give one entry, carrying the identifier of the first. The set is local to
    // this call, so separate references can each add an entry for the same command.
    std::set<std::pair<std::string, std::optional<std::size_t>>> granted;  // within this reference
    for (const Permission* leaf : leaves) {
      // A copy, so that this reference's inline patterns do not leak into the manifest's
      // permission and from there into later references.
      std::optional<Scope> scope = leaf->scope;
      if (inline_scope) {
        if (!scope) scope = Scope{};
        append(scope->allow, inline_scope->allow);
        append(scope->deny, inline_scope->deny);
      }
      const std::string permission_id =
          colon == std::string::npos ? leaf->identifier : key + ":" + leaf->identifier;
      // Both the permission's own patterns and the inline ones go to the global scope here, and no
      // grant entry is made.
      if (leaf->commands.empty()) {
        Scope& global = global_scope(plugin);
        append(global.allow, scope->allow);
        append(global.deny, scope->deny);
        continue;
      }
      std::optional<std::size_t> scope_index;
      if (scope) {
        // All commands of this permission share one scope record. With two scopes stored already
        // the index is 2, and the push puts the record there. A permission without any scope
        // leaves the index unset.
        scope_index = tables_.scopes.size();
        tables_.scopes.push_back(std::move(*scope));
      }
      for (const std::string& command : leaf->commands) {
        const std::string call_key = command_key(manifest->key, command);
        if (!granted.emplace(call_key, scope_index).second) continue;
        tables_.entries.push_back(GrantEntry{call_key, capability, scope_index, permission_id});
      }
    }
  }

  // Walks sets depth first and collects each permission once, in the order first reached. The id
  // must exist in the manifest: add_reference() checks the first one and parse_manifest() has
  // checked every member, so the find_set() result is used without a null test.
  void expand(const Manifest& manifest, const std::string& id,
              std::vector<const Permission*>& leaves, std::set<std::string>& visiting,
              const std::string& where) {
    if (const Permission* permission = manifest.find_permission(id)) {
      if (std::find(leaves.begin(), leaves.end(), permission) == leaves.end())
        leaves.push_back(permission);
      return;
    }
    // `visiting` holds only the sets on the current path, since each is erased on the way out. If
    // a lists b and c, and b also lists c, then c is simply walked twice; if a lists b and b lists
    // a, the second insert of a fails.
    if (!visiting.insert(id).second)
      fail(where, "permission set " + in_quotes(manifest.key + ":" + id) + " contains itself");
    for (const std::string& member : manifest.find_set(id)->permissions)
      expand(manifest, member, leaves, visiting, where);
    visiting.erase(id);
  }

  // Adds only patterns that are not there yet and keeps the order of first appearance.
  static void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const std::string& item : from) {
      if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
    }
  }

 public:
  // Returns the plugin's record, creating an empty one on first use, so a plugin has at most one.
  // It is public because resolve() also calls it for manifests that ask for a global scope.
  Scope& global_scope(const std::string& plugin) {
    for (GlobalScope& g : tables_.global_scopes) {
      if (g.plugin == plugin) return g.scope;
    }
    return tables_.global_scopes.emplace_back(GlobalScope{plugin, {}}).scope;
  }

 private:
  Tables& tables_;
};

}  // namespace

Result<Tables> resolve(const std::vector<SourceFile>& permission_files,
                       const std::vector<SourceFile>& capability_files) {
  Tables tables;
  // Maps each manifest key to the file that defined it, so that the error for a duplicate can name
  // both files.
  std::map<std::string, std::string> key_files;
  for (const SourceFile& file : permission_files) {
    Result<Manifest> manifest = parse_manifest(file);
    if (!manifest) return make_error(manifest.error());
    const auto [it, fresh] = key_files.emplace(manifest->key, file.path);
    if (!fresh) {
      return make_error(file.path + ": manifest " + in_quotes(manifest->key) +
                        " is already defined in " + it->second);
    }
    tables.manifests.push_back(std::move(*manifest));
  }
  Resolver resolver(tables);
  // Gives these plugins a global scope record even if no capability adds a pattern; the record
  // then has empty lists.
  for (const Manifest& manifest : tables.manifests) {
    if (manifest.global_scope) resolver.global_scope(plugin_of_manifest(manifest.key));
  }
  for (const SourceFile& file : capability_files) {
    // Only this call throws ConfigError here; parse_manifest() has already turned its own into a
    // Result.
    try {
      resolver.add_capability(parse_json(file));
    } catch (const ConfigError& e) {
      return make_error(file.path + ": " + e.what());
    }
  }
  return tables;
}

}  // namespace kavro::acl::config
