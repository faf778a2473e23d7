// The run-time check and scope decisions on small hand-made tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config.hpp"
#include "kavro/acl/acl.hpp"

namespace kavro::acl {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Builds an Acl from JSON texts through the same config::resolve that the test of the
// configuration files uses. Both vectors come in by value so that their strings can be moved out.
Acl make_acl(std::vector<std::string> manifests, std::vector<std::string> capabilities) {
  std::vector<config::SourceFile> m, c;
  for (std::string& text : manifests) m.push_back({"m.json", std::move(text)});
  for (std::string& text : capabilities) c.push_back({"c.json", std::move(text)});
  Result<Tables> tables = config::resolve(m, c);
  // ADD_FAILURE instead of ASSERT, because the ASSERT macros need a function that returns void.
  // The test goes on with empty tables and is still marked as failed.
  if (!tables) ADD_FAILURE() << tables.error();
  return Acl(tables ? std::move(*tables) : Tables{});
}

// The autogenerate list yields allow-get, allow-put and allow-drop. The last permission has a
// scope but no commands, so granting it fills the global scope of store and not the scope of an
// entry.
const char* kStore = R"({
  "key": "store", "global_scope": true,
  "autogenerate": ["get", "put", "drop"],
  "permissions": [
    {"identifier": "allow-put-tmp", "commands": ["put"], "scope": {"allow": ["/tmp/**"]}},
    {"identifier": "scope-deny-secrets", "scope": {"deny": ["$DATA/secrets/**"]}}
  ]
})";

TEST(Check, WindowsOfEachCapabilityGetOnlyItsGrants) {
  const Acl acl = make_acl(
      {R"({"key": "__app-acl__", "permissions": [{"identifier": "allow-ping", "commands": ["ping"]}]})",
       kStore},
      {R"({"identifier": "a", "windows": ["main"], "permissions": ["allow-ping"]})",
       R"({"identifier": "b", "windows": ["tool-??", "pop*"], "permissions": ["store:allow-get"]})"});
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"ping", "main", true},
                                         {"ping", "tool-01", false},
                                         {"plugin:store|get", "tool-01", true},
                                         {"plugin:store|get", "tool-1", false},
                                         {"plugin:store|get", "tool-001", false},
                                         {"plugin:store|get", "popup", true},
                                         {"plugin:store|get", "pop", true},
                                         {"plugin:store|get", "main", false},
                                         {"plugin:store|put", "popup", false}}) {
    EXPECT_EQ(acl.check(c.key, c.label, true).ok(), c.allowed) << c.key << " from " << c.label;
    EXPECT_FALSE(acl.check(c.key, c.label, false).ok()) << c.key << " from remote " << c.label;
  }
  // Put is declared by store but granted to no window here.
  EXPECT_EQ(acl.check("plugin:store|put", "main", true).error(),
            "Command plugin:store|put not allowed by ACL");
}

// One capability grants get twice with inline scopes, put once through a permission with its own
// scope, and drop both plain and scoped. The allow and deny lists of a command's entries are
// merged, and the global deny is added on top.
TEST(Check, ScopedEntriesUniteAndAnUnscopedEntryLiftsTheLimit) {
  const char* scoped_twice = R"({"identifier": "w", "windows": ["w"], "permissions": [
      {"identifier": "store:allow-get", "allow": ["$DATA/a/**"]},
      {"identifier": "store:allow-get", "allow": ["$DATA/b/**"], "deny": ["$DATA/b/private"]},
      "store:allow-put-tmp",
      "store:allow-drop",
      {"identifier": "store:allow-drop", "allow": ["$DATA/**"]},
      "store:scope-deny-secrets"]})";
  const Acl acl = make_acl({kStore}, {scoped_twice});
  const ScopeVariables vars{{"DATA", "/d"}};

  const ScopeDecision get = acl.scope_for("plugin:store|get", "w", true);
  ASSERT_TRUE(get.allowed);
  EXPECT_TRUE(get.limited);
  EXPECT_THAT(get.allow, ElementsAre("$DATA/a/**", "$DATA/b/**"));
  EXPECT_THAT(get.deny,
              UnorderedElementsAre("$DATA/b/private", "$DATA/secrets/**"));  // plus the global deny
  struct Case {
    const char* path;
    bool permitted;
  };
  for (const Case& c : std::vector<Case>{{"/d/a", true},
                                         {"/d/a/x/y", true},
                                         {"/d/b/ok", true},
                                         {"/d/b/private", false},
                                         {"/d/c", false},
                                         {"/d/secrets/k", false},
                                         {"/d/a/../c", false},
                                         {"d/a/x", false}}) {
    EXPECT_EQ(get.permits(c.path, vars), c.permitted) << c.path;
  }

  // A permission's own scope is a command scope too.
  const ScopeDecision put = acl.scope_for("plugin:store|put", "w", true);
  EXPECT_TRUE(put.limited);
  EXPECT_TRUE(put.permits("/tmp/x", vars));
  // The scopes of get do not leak into put: this path is allowed there and refused here.
  EXPECT_FALSE(put.permits("/d/a/x", vars));

  // Granted once with and once without a scope: the unscoped entry is not limited.
  const ScopeDecision drop = acl.scope_for("plugin:store|drop", "w", true);
  EXPECT_TRUE(drop.allowed);
  EXPECT_FALSE(drop.limited);
  EXPECT_TRUE(drop.permits("/anywhere/at/all", vars));
  // ...but the global deny still holds.
  EXPECT_FALSE(drop.permits("/d/secrets/k", vars));

  const Scope* global = acl.global_scope("store");
  ASSERT_NE(global, nullptr);
  EXPECT_THAT(global->deny, ElementsAre("$DATA/secrets/**"));
  EXPECT_EQ(acl.global_scope("other"), nullptr);
}

TEST(Check, UnresolvableVariablesNeverWiden) {
  const Acl acl = make_acl({kStore}, {R"({"identifier": "w", "windows": ["w"], "permissions": [
      {"identifier": "store:allow-get", "allow": ["$DATA/**"]},
      "store:scope-deny-secrets"]})"});
  const ScopeDecision get = acl.scope_for("plugin:store|get", "w", true);
  // Without $DATA the allow pattern matches nothing and the deny pattern refuses everything.
  EXPECT_FALSE(get.permits("/d/x", {}));
  EXPECT_FALSE(get.permits("/d/x", {{"OTHER", "/d"}}));
  EXPECT_TRUE(get.permits("/d/x", {{"DATA", "/d"}}));
}

// Without a capability no window is covered, so even the undeclared own name is refused, although
// such a name passes from main with the built-in tables.
TEST(Check, EmptyTablesRefuseEverything) {
  const Acl acl{Tables{}};
  EXPECT_FALSE(acl.check("anything", "main", true).ok());
  EXPECT_FALSE(acl.check("plugin:fs|exists", "main", true).ok());
  EXPECT_EQ(acl.command_count(), 0u);
}

}  // namespace
}  // namespace kavro::acl
