// Reading and resolving permission files, and the generator failing the build on a bad file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "config.hpp"

namespace kavro::acl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* kApp = R"({"key": "__app-acl__", "permissions": [
  {"identifier": "allow-ping", "commands": ["ping"]},
  {"identifier": "allow-pair", "commands": ["ping", "pong"]}]})";
const char* kTool = R"({"key": "core:tool", "autogenerate": ["get_all", "set"],
  "sets": [{"identifier": "default", "permissions": ["allow-get-all", "inner"]},
           {"identifier": "inner", "permissions": ["allow-get-all", "allow-set"]}]})";

// Numbers the files perm0.json, cap0.json and so on, so that an expected error can name the file
// at fault.
Result<Tables> resolve_texts(std::vector<std::string> manifests,
                             std::vector<std::string> capabilities) {
  std::vector<config::SourceFile> m, c;
  for (std::size_t i = 0; i < manifests.size(); ++i)
    m.push_back({"perm" + std::to_string(i) + ".json", manifests[i]});
  for (std::size_t i = 0; i < capabilities.size(); ++i)
    c.push_back({"cap" + std::to_string(i) + ".json", capabilities[i]});
  return config::resolve(m, c);
}

// The argument is the inside of the JSON array, quotes and commas included. The identifier is c
// each time, so two of these in one call make a duplicate capability, which one row of the error
// table relies on.
std::string capability(const std::string& permissions) {
  return R"({"identifier": "c", "windows": ["main"], "permissions": [)" + permissions + "]}";
}

// Entries come in the order of the references. allow-pair gives ping and pong, allow-ping gives
// ping again, default gives get_all and set, and allow-set gives set again: six in all. A repeat
// is dropped inside one reference but kept between references.
TEST(Resolve, EntriesPerReferenceWithSetsExpanded) {
  Result<Tables> tables = resolve_texts(
      {kApp, kTool},
      {capability(R"("allow-pair", "allow-ping", "core:tool:default", "core:tool:allow-set")")});
  ASSERT_TRUE(tables.ok()) << tables.error();
  std::vector<std::string> keys;
  std::vector<std::string> granted_by;
  for (const GrantEntry& e : tables->entries) {
    keys.push_back(e.command);
    granted_by.push_back(e.permission);
  }
  // Two references reaching "ping" give two entries; one set reaching allow-get-all twice gives
  // one.
  EXPECT_THAT(keys, ElementsAre("ping", "pong", "ping", "plugin:tool|get_all", "plugin:tool|set",
                                "plugin:tool|set"));
  // An entry records the permission that was reached, not the set: default shows up as
  // core:tool:allow-get-all and core:tool:allow-set. The full manifest key stays here, while the
  // command key above drops core:.
  EXPECT_THAT(granted_by,
              ElementsAre("allow-pair", "allow-pair", "allow-ping", "core:tool:allow-get-all",
                          "core:tool:allow-set", "core:tool:allow-set"));
  const Manifest* tool = tables->find_manifest("core:tool");
  ASSERT_NE(tool, nullptr);
  const Permission* get_all = tool->find_permission("allow-get-all");
  ASSERT_NE(get_all, nullptr);
  EXPECT_THAT(get_all->commands, ElementsAre("get_all"));
}

// The first reference is plain and gives one entry without a scope. The second has inline paths
// and makes scope 0. The third covers open and write, and both of its entries share scope 1. That
// makes two scopes and four entries.
TEST(Resolve, InlineScopesMakeOneScopePerReference) {
  const char* fs = R"({"key": "fs", "global_scope": true,
    "permissions": [{"identifier": "allow-write-all", "commands": ["open", "write"]}],
    "autogenerate": ["exists"]})";
  Result<Tables> tables = resolve_texts(
      {fs},
      {capability(R"("fs:allow-exists", {"identifier": "fs:allow-exists", "allow": ["$APPDATA/**"]},
                           {"identifier": "fs:allow-write-all", "allow": ["$APPDATA/**"], "deny": ["$APPDATA/x"]})")});
  ASSERT_TRUE(tables.ok()) << tables.error();
  ASSERT_EQ(tables->scopes.size(), 2u);
  EXPECT_EQ(tables->scopes[1], (Scope{{"$APPDATA/**"}, {"$APPDATA/x"}}));
  ASSERT_EQ(tables->entries.size(), 4u);
  EXPECT_EQ(tables->entries[0].scope, std::nullopt);
  EXPECT_EQ(tables->entries[1].scope, 0u);
  EXPECT_EQ(tables->entries[2].scope, 1u);
  EXPECT_EQ(tables->entries[3].scope, 1u);
  // The manifest sets global_scope, so fs gets a row even though no permission fills it.
  EXPECT_EQ(tables->global_scopes, (std::vector<GlobalScope>{{"fs", {}}}));
}

// Each row pairs bad input with a part of the message it must cause. The number in a file name is
// the position in its list: with kApp given twice, perm1.json is blamed and perm0.json is named as
// the first owner. Unknown keys such as permision are errors, so a typo cannot silently drop a
// grant.
TEST(Resolve, BadFilesAreRefusedWithTheFileAndTheReason) {
  struct Case {
    std::vector<std::string> manifests;
    std::vector<std::string> capabilities;
    const char* error;
  };
  const std::string ok_cap = capability(R"("allow-ping")");
  for (
      const Case& c : std::vector<Case>{
          {{R"({"key": "__app-acl__", )"}, {}, "perm0.json: malformed JSON"},
          {{"[]"}, {}, "perm0.json: the file must hold one JSON object"},
          {{R"({"permissions": []})"}, {}, "perm0.json: missing \"key\""},
          {{R"({"key": "Bad Key"})"}, {}, "bad manifest key \"Bad Key\""},
          {{R"({"key": "x", "permision": []})"}, {}, "unknown key \"permision\""},
          {{R"({"key": "x", "permissions": [{"identifier": "a", "commands": "ping"}]})"},
           {},
           "must be an array"},
          {{R"({"key": "x", "permissions": [{"identifier": "a"}]})"},
           {},
           "the permission allows nothing"},
          {{R"({"key": "x", "permissions": [{"identifier": "a", "commands": ["p q"]}]})"},
           {},
           "bad command name"},
          {{R"({"key": "x", "autogenerate": ["a"], "permissions": [{"identifier": "allow-a", "commands": ["a"]}]})"},
           {},
           "identifier \"allow-a\" is listed twice"},
          {{R"({"key": "x", "autogenerate": ["a"], "sets": [{"identifier": "s", "permissions": ["allow-b"]}]})"},
           {},
           "set \"s\": unknown permission \"allow-b\""},
          {{kApp, kApp},
           {},
           "perm1.json: manifest \"__app-acl__\" is already defined in perm0.json"},
          {{kApp},
           {R"({"identifier": "c", "windows": ["main"], "permissions": [)"},
           "cap0.json: malformed JSON"},
          {{kApp},
           {capability(R"("allow-pong")")},
           "cap0.json: permissions[0]: unknown permission \"allow-pong\""},
          {{kApp},
           {capability(R"("allow-ping", "sql:allow-select")")},
           "cap0.json: permissions[1]: unknown permission \"sql:allow-select\": no manifest "
           "\"sql\""},
          {{kApp, kTool},
           {capability(R"("core:tool:allow-get")")},
           "unknown permission \"core:tool:allow-get\": manifest \"core:tool\" has no "
           "\"allow-get\""},
          {{kApp},
           {capability(R"("allow-ping", "allow-ping")")},
           "permission \"allow-ping\" is listed twice"},
          {{kApp},
           {capability(R"({"identifier": "allow-ping"})")},
           "must carry \"allow\" or \"deny\" paths"},
          {{kApp}, {capability("7")}, "a permission is a string or an object"},
          {{kApp},
           {R"({"identifier": "c", "windows": [], "permissions": ["allow-ping"]})"},
           "at least one window"},
          {{kApp},
           {R"({"identifier": "c", "windows": ["main"], "local": false, "permissions": ["allow-ping"]})"},
           "only local content can be granted"},
          {{kApp},
           {R"({"identifier": "c", "windows": ["main"], "remote": {"urls": ["https://*"]},
                        "permissions": ["allow-ping"]})"},
           "unknown key \"remote\""},
          {{kApp}, {ok_cap, ok_cap}, "cap1.json: capability \"c\" exists twice"},
          {{R"({"key": "x", "autogenerate": ["a"], "sets": [{"identifier": "s", "permissions": ["t"]},
                                                              {"identifier": "t", "permissions": ["s"]}]})"},
           {R"({"identifier": "c", "windows": ["w"], "permissions": ["x:s"]})"},
           "contains itself"},
      }) {
    Result<Tables> tables = resolve_texts(c.manifests, c.capabilities);
    // Stops at the first row that is wrongly accepted and prints the error it should have given;
    // reading the error below needs a failed result.
    ASSERT_FALSE(tables.ok()) << c.error;
    EXPECT_THAT(tables.error(), HasSubstr(c.error));
  }
}

// Runs the generator program as a separate process and looks at its status, its stderr and its
// output file. The process id and the test name give each test a directory of its own, so parallel
// runs do not disturb each other.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kavro_acl_gen_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted earlier run with the same name may have left; a missing directory is
    // not an error.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the generator starts.
    std::ofstream(path) << text;
    return path.string();
  }

  // Runs the generator; returns its exit status and leaves stderr in `err`.
  int run(const std::string& args, std::string& err) {
    const std::string err_path = (dir_ / "stderr.txt").string();
    const std::string command =
        std::string("\"") + KAVRO_ACL_GEN + "\" " + args + " 2> \"" + err_path + "\"";
    // The call waits for the command to end, so the stderr file is complete when it is read. The
    // value is a wait status, in which exit code 1 appears as 256 on Linux, so the tests compare
    // it only with 0.
    const int status = std::system(command.c_str());
    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    err = text.str();
    return status;
  }

  std::filesystem::path dir_;
};

TEST_F(Generator, WritesTheTablesSource) {
  const std::string out = (dir_ / "out.cpp").string();
  std::string err;
  // The calls to write happen while the argument string is built, so both input files exist before
  // the generator runs.
  ASSERT_EQ(run("--out " + out + " --permissions " + write("app.json", kApp) + " --capabilities " +
                    write("cap.json", capability(R"("allow-ping")")),
                err),
            0)
      << err;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("Tables builtin_tables()"));
  EXPECT_THAT(text.str(), HasSubstr("GrantEntry{\"ping\", 0, std::nullopt, \"allow-ping\"}"));
}

TEST_F(Generator, FailsOnAnUnknownPermission) {
  const std::string out = (dir_ / "out.cpp").string();
  const std::string cap = write("cap.json", capability(R"("allow-ping", "allow-pnig")"));
  std::string err;
  EXPECT_NE(
      run("--out " + out + " --permissions " + write("app.json", kApp) + " --capabilities " + cap,
          err),
      0);
  // The index counts from zero, so the misspelt second reference is permissions[1].
  EXPECT_THAT(err, HasSubstr("kavro_acl_gen: error: " + cap +
                             ": permissions[1]: unknown permission \"allow-pnig\""));
  // No output may remain after an error, or a build could go on with it.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Generator, FailsOnAMalformedFile) {
  const std::string out = (dir_ / "out.cpp").string();
  std::string err;
  // The permissions file breaks off after its first key, and --capabilities has no file behind it;
  // the error must be about the malformed file.
  EXPECT_NE(
      run("--out " + out + " --permissions " + write("app.json", "{\"key\": ") + " --capabilities",
          err),
      0);
  EXPECT_THAT(err, HasSubstr("app.json: malformed JSON"));
  // This file was never created, so it is refused as unreadable and not as malformed.
  EXPECT_NE(run("--out " + out + " --permissions " + (dir_ / "missing.json").string(), err), 0);
  EXPECT_THAT(err, HasSubstr("cannot read"));
  // Covers both runs, since they share the output path.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace kavro::acl
