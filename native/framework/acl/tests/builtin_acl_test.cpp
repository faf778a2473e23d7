// The program's built-in permissions: the own manifest, the one capability and its grant.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "kavro/acl/acl.hpp"

namespace kavro::acl {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Twelve names, which the manifest test below finds spread over ten permissions. They stand bare
// because command_key returns an own command unchanged. A command added to the program's grant
// must be added here as well, or the exact comparison of sets fails.
const std::vector<std::string> kOwnCommands = {"cancel_download",
                                               "collect_screen_share_diagnostics",
                                               "list_capturable_windows",
                                               "register_global_key",
                                               "reveal_in_folder",
                                               "save_remote_file",
                                               "show_message_notifications",
                                               "start_native_screen_share",
                                               "start_native_preview",
                                               "stop_native_screen_share",
                                               "stop_native_preview",
                                               "unregister_all_global_keys"};

// Every plugin command the capability grants, by plugin.
const std::vector<std::pair<std::string, std::vector<std::string>>> kPluginGrants = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "write", "write_file", "scope-app-index",
      "scope-app-recursive"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"log", {"log"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"sql", {"batch", "close", "execute", "load", "select"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
      "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_always_on_top",
      "set_focus",
      "show",
      "start_dragging",
      "theme",
      "title"}},
};

// Builds the key independently of command_key, so a change to that format shows up as a failing
// test. The plugin name comes without core:, for example window and show give plugin:window|show.
std::string plugin_key(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

// Joins both tables into one set of 161 keys: 12 own names and 149 plugin commands. The two kinds
// cannot collide, since only the plugin keys start with plugin:.
std::set<std::string> expected_grant() {
  std::set<std::string> keys(kOwnCommands.begin(), kOwnCommands.end());
  for (const auto& [plugin, commands] : kPluginGrants) {
    for (const std::string& command : commands) keys.insert(plugin_key(plugin, command));
  }
  return keys;
}

TEST(BuiltinAcl, GrantsExactlyTheTableWithSixDoubleEntries) {
  const Acl& acl = builtin_acl();
  const std::vector<std::string> granted = acl.granted_commands();
  // Comparing sets catches a missing command as well as an extra one, and the order of
  // granted_commands does not matter.
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected_grant());
  EXPECT_EQ(acl.command_count(), 161u);
  // Entries count grants, not commands: 161 commands with one entry each plus a second entry for
  // six of them makes 167.
  EXPECT_EQ(acl.grant_entry_count(), 167u);

  std::vector<std::string> doubled;
  for (const std::string& key : granted) {
    const std::size_t entries = acl.entries_for(key).size();
    // The next line collects only exact pairs, so a command with three entries would slip past the
    // list below; this bound catches it.
    EXPECT_LE(entries, 2u) << key;
    if (entries == 2) doubled.push_back(key);
  }
  EXPECT_THAT(doubled,
              UnorderedElementsAre("plugin:dialog|save", "plugin:fs|exists", "plugin:fs|mkdir",
                                   "plugin:fs|read_file", "plugin:window|is_focused",
                                   "plugin:window|is_visible"));
}

// The window label and the local flag must both fit. Three covered labels pass, seven near misses
// are refused, and a covered label does not help remote content.
TEST(BuiltinAcl, OwnCommandsPassOnlyFromCoveredLocalWindows) {
  const Acl& acl = builtin_acl();
  for (const std::string& command : kOwnCommands) {
    for (const char* label : {"main", "incoming-call-1734000000000", "incoming-call-1"}) {
      EXPECT_TRUE(acl.check(command, label, true).ok()) << command << " from " << label;
    }
    // "incoming-call-*" needs the dash; labels are case-sensitive and matched in full.
    for (const char* label :
         {"settings", "incoming-call", "Main", "main2", " main", "Incoming-call-1", ""}) {
      const Result<void> refused = acl.check(command, label, true);
      ASSERT_FALSE(refused.ok()) << command << " from '" << label << "'";
      // The message names the command but not the window, so the text is the same for an uncovered
      // label and for remote content.
      EXPECT_EQ(refused.error(), "Command " + command + " not allowed by ACL");
    }
    // Same label as a passing case above, with only the local flag changed, so the refusal can
    // come from nothing else.
    const Result<void> remote = acl.check(command, "main", false);
    ASSERT_FALSE(remote.ok());
    EXPECT_EQ(remote.error(), "Command " + command + " not allowed by ACL");
  }
}

// Complements the comparison of sets: that one looks at the list of grants, this one goes through
// check for each of the 149 plugin keys. Each refusal differs from a passing call in one argument,
// first the label and then the local flag.
TEST(BuiltinAcl, EveryGrantedPluginCommandPassesFromBothWindowsAndNotFromOthers) {
  const Acl& acl = builtin_acl();
  for (const auto& [plugin, commands] : kPluginGrants) {
    for (const std::string& command : commands) {
      const std::string key = plugin_key(plugin, command);
      EXPECT_TRUE(acl.check(key, "main", true).ok()) << key;
      EXPECT_TRUE(acl.check(key, "incoming-call-1734000000000", true).ok()) << key;
      EXPECT_FALSE(acl.check(key, "settings", true).ok()) << key;
      EXPECT_FALSE(acl.check(key, "main", false).ok()) << key;
    }
  }
}

// Declared means that a manifest names the command, which says nothing about whether a capability
// grants it. Each key here is known to the tables and still refused from main, a window that holds
// grants.
TEST(BuiltinAcl, DeclaredButUngrantedCommandsAreRefused) {
  const Acl& acl = builtin_acl();
  for (const char* key :
       {"plugin:process|exit", "plugin:shell|execute", "plugin:shell|kill", "plugin:shell|spawn",
        "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:window|set_size",
        "plugin:window|set_position", "plugin:window|minimize", "plugin:window|maximize",
        "plugin:window|toggle_maximize", "plugin:window|set_decorations",
        "plugin:window|set_fullscreen", "plugin:webview|set_webview_size", "plugin:fs|rename",
        "plugin:global-shortcut|register_all", "plugin:app|app_hide"}) {
    // Without this check a misspelt key would also be refused, and the test would pass for the
    // wrong reason.
    EXPECT_TRUE(acl.declares(key)) << key;
    const Result<void> refused = acl.check(key, "main", true);
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error(), std::string("Command ") + key + " not allowed by ACL");
  }
  // The same plugin has exit refused above and restart allowed here, so grants work per command
  // and not per plugin.
  EXPECT_TRUE(acl.check("plugin:process|restart", "main", true).ok());
}

// Shows where own and plugin names part: a bare name that no manifest declares passes check from a
// covered local window, while a plugin: name needs a grant. Making the rule uniform would change
// which layer reports an unknown own command.
TEST(BuiltinAcl, UndeclaredNamesReachTheRouterOnlyFromCoveredWindows) {
  const Acl& acl = builtin_acl();
  // An own name no manifest declares goes on to the router, which answers "not found".
  EXPECT_TRUE(acl.check("Cancel_Download", "main", true).ok());
  // One letter more than the declared cancel_download, so it counts as undeclared: names are
  // compared whole, not by prefix.
  EXPECT_TRUE(acl.check("cancel_downloads", "incoming-call-5", true).ok());
  EXPECT_FALSE(acl.check("Cancel_Download", "settings", true).ok());
  EXPECT_FALSE(acl.check("Cancel_Download", "main", false).ok());
  // Plugin commands must be granted, declared or not.
  for (const char* key :
       {"plugin:fs|nope", "plugin:nope|open", "plugin:Fs|exists", "plugin:fs|Exists", "plugin:"}) {
    // The keys cover an unknown command, an unknown plugin, wrong case in either half, and the
    // bare prefix with nothing behind it. That last one still counts as a plugin name; otherwise
    // it would pass like an own name.
    const Result<void> refused = acl.check(key, "main", true);
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error(), std::string("Command ") + key + " not allowed by ACL");
  }
}

// Follows scope indices rather than scope contents. All five scopes hold the same single pattern,
// so comparing their text could not tell which entries share one.
TEST(BuiltinAcl, FileSystemScopes) {
  const Acl& acl = builtin_acl();
  const Tables& tables = acl.tables();
  ASSERT_EQ(tables.scopes.size(), 5u);
  for (const Scope& scope : tables.scopes) {
    EXPECT_THAT(scope.allow, ElementsAre("$APPDATA/**"));
    EXPECT_TRUE(scope.deny.empty());
  }

  // Scope of each scoped entry, per command; -1 for an unscoped entry.
  auto scope_indices = [&](const std::string& command) {
    // A multiset keeps repeats, so its size is the number of entries even if two of them have the
    // same scope or both have none.
    std::multiset<long> out;
    for (const GrantEntry* entry : acl.entries_for(plugin_key("fs", command))) {
      // The scope is an optional index into the scopes of the tables. As 0 is a real index, an
      // unscoped entry needs a value outside the range, which is why the result is signed.
      out.insert(entry->scope ? static_cast<long>(*entry->scope) : -1L);
    }
    return out;
  };
  for (const char* both : {"exists", "mkdir", "read_file"}) {
    const auto indices = scope_indices(both);
    ASSERT_EQ(indices.size(), 2u) << both;
    // Two entries with exactly one -1 among them means that the other entry carries a scope.
    EXPECT_EQ(indices.count(-1), 1u) << both;
  }
  const auto open = scope_indices("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(*open.begin(), -1);
  // Equal indices, not just equal patterns: open, write and write_file are served by one scope, as
  // happens when a single scoped reference grants several commands.
  EXPECT_EQ(scope_indices("write"), open);
  EXPECT_EQ(scope_indices("write_file"), open);
  const auto remove = scope_indices("remove");
  ASSERT_EQ(remove.size(), 1u);
  EXPECT_NE(*remove.begin(), -1);
  // Remove has the same pattern as open but its own index, so scopes with equal contents are not
  // merged.
  EXPECT_NE(remove, open);
  for (const char* unscoped :
       {"read_dir", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}) {
    EXPECT_EQ(scope_indices(unscoped), std::multiset<long>{-1}) << unscoped;
  }
  // Five distinct scopes: exists, mkdir, open/write/write_file, read_file, remove.
  std::set<long> distinct;
  // Write and write_file are left out because they repeat the index of open. Five distinct indices
  // against five stored scopes means that none is left without an entry.
  for (const char* command : {"exists", "mkdir", "open", "read_file", "remove"}) {
    for (const long index : scope_indices(command)) {
      if (index != -1) distinct.insert(index);
    }
  }
  EXPECT_EQ(distinct.size(), 5u);

  // Null would mean that the key has no global scope; here one is present but empty, so it adds
  // neither allowed nor denied paths.
  const Scope* global = acl.global_scope("fs");
  ASSERT_NE(global, nullptr);
  EXPECT_TRUE(global->allow.empty());
  EXPECT_TRUE(global->deny.empty());
}

// Turns the entries of the previous test into decisions on paths. A command whose entries all have
// scopes is limited, while one unscoped entry is enough to lift the limit.
TEST(BuiltinAcl, ScopedOnlyCommandsAreLimitedToAppData) {
  const Acl& acl = builtin_acl();
  const ScopeVariables vars{{"APPDATA", "/home/u/.local/share/com.kavronet.desktop.client"}};
  for (const char* command : {"open", "write", "write_file", "remove"}) {
    const ScopeDecision decision = acl.scope_for(plugin_key("fs", command), "main", true);
    ASSERT_TRUE(decision.allowed) << command;
    EXPECT_TRUE(decision.limited) << command;
    EXPECT_THAT(decision.allow, ElementsAre("$APPDATA/**"));
    EXPECT_TRUE(
        decision.permits("/home/u/.local/share/com.kavronet.desktop.client/media/a.png", vars));
    EXPECT_FALSE(decision.permits("/home/u/.ssh/id_ed25519", vars));
    // As text this path starts inside the allowed directory, but its .. component leads out again,
    // so a plain prefix comparison would wrongly accept it.
    EXPECT_FALSE(decision.permits("/home/u/.local/share/com.kavronet.desktop.client/../x", vars));
  }
  for (const char* command : {"exists", "mkdir", "read_file", "read_dir"}) {
    const ScopeDecision decision =
        acl.scope_for(plugin_key("fs", command), "incoming-call-7", true);
    ASSERT_TRUE(decision.allowed) << command;
    EXPECT_FALSE(decision.limited) << command;  // an unscoped entry allows it
  }
  EXPECT_FALSE(acl.scope_for("plugin:fs|open", "settings", true).allowed);
  // Here permits is called without looking at allowed first, and the refused decision still
  // answers no for the path.
  EXPECT_FALSE(
      acl.scope_for("plugin:fs|open", "main", false).permits("/home/u/.local/share/x", vars));
}

// ElementsAre fixes the order too, so moving a permission, or a command inside one, breaks this
// test. Eight rows hold one command and two rows hold two, which gives the 12 own commands.
TEST(BuiltinAcl, OwnManifestHasTheTenPermissions) {
  const Manifest* manifest = builtin_acl().manifest("__app-acl__");
  ASSERT_NE(manifest, nullptr);
  EXPECT_TRUE(manifest->sets.empty());
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const Permission& p : manifest->permissions) {
    EXPECT_FALSE(p.scope.has_value()) << p.identifier;
    got.emplace_back(p.identifier, p.commands);
  }
  using Row = std::pair<std::string, std::vector<std::string>>;
  EXPECT_THAT(
      got, ElementsAre(
               Row{"allow-cancel-download", {"cancel_download"}},
               Row{"allow-collect-screen-share-diagnostics", {"collect_screen_share_diagnostics"}},
               Row{"allow-list-capturable-windows", {"list_capturable_windows"}},
               Row{"allow-register-global-key", {"register_global_key"}},
               Row{"allow-reveal-in-folder", {"reveal_in_folder"}},
               Row{"allow-save-remote-file", {"save_remote_file"}},
               Row{"allow-show-message-notification", {"show_message_notifications"}},
               Row{"allow-start-native-screen-share",
                   {"start_native_screen_share", "start_native_preview"}},
               Row{"allow-stop-native-screen-share",
                   {"stop_native_screen_share", "stop_native_preview"}},
               Row{"allow-unregister-all-global-keys", {"unregister_all_global_keys"}}));
}

// With a single capability, a pattern added to its windows would give that window all the grants
// at once.
TEST(BuiltinAcl, OneCapabilityForTheTwoWindowPatterns) {
  const Tables& tables = builtin_acl().tables();
  ASSERT_EQ(tables.capabilities.size(), 1u);
  EXPECT_THAT(tables.capabilities[0].windows, ElementsAre("main", "incoming-call-*"));
  EXPECT_TRUE(tables.capabilities[0].local);
}

// The compiled tables are what the configuration files resolve to today (the build is not stale
// and the generated source reproduces every field).
TEST(BuiltinAcl, CompiledTablesMatchTheConfigurationFiles) {
  namespace fs = std::filesystem;
  auto read_dir = [](const fs::path& dir) {
    std::vector<fs::path> paths;
    for (const auto& item : fs::directory_iterator(dir)) {
      if (item.path().extension() == ".json") paths.push_back(item.path());
    }
    // A directory_iterator gives files in no fixed order. Sorting makes the result repeatable,
    // which matters because entries refer to scopes by index and the final comparison covers the
    // whole tables.
    std::sort(paths.begin(), paths.end());
    std::vector<config::SourceFile> files;
    for (const fs::path& path : paths) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      files.push_back({path.string(), text.str()});
    }
    return files;
  };
  const fs::path root = KAVRO_ACL_CONFIG_DIR;
  // Both arguments have the same type, so swapping them would still compile; the permission files
  // go first.
  Result<Tables> resolved =
      config::resolve(read_dir(root / "permissions"), read_dir(root / "capabilities"));
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(*resolved == builtin_acl().tables());
}

TEST(BuiltinAcl, GuardIsTheBuiltinAcl) {
  const auto guard = builtin_guard();
  ASSERT_NE(guard, nullptr);
  // Compares addresses, not contents: the guard must be the very object that builtin_acl returns.
  // The cast turns the Acl pointer into a pointer to its base, so that both sides are compared as
  // the same kind of pointer.
  EXPECT_EQ(guard.get(), static_cast<const framework::CommandGuard*>(&builtin_acl()));
  EXPECT_TRUE(guard->check("plugin:sql|select", "main", true).ok());
}

}  // namespace
}  // namespace kavro::acl
