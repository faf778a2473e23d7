#include "kavro/plugins/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "kavro/plugins/testing/chat_schema.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace kavro::plugins {
namespace {

using testing::Answer;
using testing::Harness;
namespace fs = std::filesystem;

// Serves both as the preload entry and as the key that later calls pass as db. The part after
// "sqlite:" is a file name resolved inside the config folder.
constexpr const char* kDb = "sqlite:app.db";

// GoogleTest builds a new fixture object for each test, so connections and temporary tables never
// carry over from one test to the next.
class SqlPluginTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a plugin
  // that did not initialise.
  void SetUp() override { ASSERT_TRUE(h.initialize(Json{{"preload", {kDb}}})); }

  Answer execute(const std::string& query, Json values = Json::array(), const char* db = kDb) {
    return h.call("execute", {{"db", db}, {"query", query}, {"values", std::move(values)}});
  }
  // Returns the rows as an array of objects keyed by column name. A failed query is recorded as a
  // test failure and yields a null Json, so value() is not reached on an error answer. EXPECT is
  // needed because ASSERT only compiles in functions returning void.
  Json select(const std::string& query, Json values = Json::array(), const char* db = kDb) {
    Answer a = h.call("select", {{"db", db}, {"query", query}, {"values", std::move(values)}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.ok ? a.value() : Json();
  }
  // For statements that are only setup. The ASSERT leaves this helper, not the calling test, so
  // the test carries on after a failure and may report follow-up errors.
  void must(const std::string& query, Json values = Json::array()) {
    Answer a = execute(query, std::move(values));
    ASSERT_TRUE(a.ok) << query << ": " << a.error();
  }
  // Builds one conversation (1) holding one message (10) with two attachments (100 and -1) and one
  // reaction. Parents go in before children because the connection enforces foreign keys.
  void seed_chat() {
    must(testing::kChatCacheMigration);
    must(
        "INSERT INTO conversations (id, type, created_at, updated_at) VALUES (1, 'direct', 't', "
        "'t')");
    must(
        "INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (10, 1, 'u1', "
        "'t')");
    must(
        "INSERT INTO message_attachments (id, message_id, media_id) VALUES (100, 10, 'm1'), (-1, "
        "10, '')");
    // The outer braces are the parameter list and the inner array is its single value, which is
    // stored as JSON text.
    must("INSERT INTO message_reactions (message_id, emoji, user_ids) VALUES (10, 'like', ?)",
         {Json::array({"u2"})});
  }

  Harness h{make_sql_plugin()};
};

TEST_F(SqlPluginTest, PreloadedDatabaseLivesInTheConfigFolderAndLoadAnswersItsKey) {
  EXPECT_TRUE(fs::exists(h.app.paths().config_dir / "app.db"));
  Answer loaded = h.call("load", {{"db", kDb}});
  ASSERT_TRUE(loaded.ok) << loaded.error();
  EXPECT_EQ(loaded.value(), kDb);

  // The test never creates "sub" itself, so load has to make the folder as well as the file.
  Answer other = h.call("load", {{"db", "sqlite:sub/other.db"}});
  ASSERT_TRUE(other.ok) << other.error();
  EXPECT_TRUE(fs::exists(h.app.paths().config_dir / "sub" / "other.db"));
  // "./app.db" is the same file, so it is the same connection: the temp table is visible.
  must("CREATE TEMP TABLE only_here (x)");
  EXPECT_TRUE(execute("INSERT INTO only_here VALUES (1)", Json::array(), "sqlite:./app.db").ok);
}

TEST_F(SqlPluginTest, BookkeepingTablesRoundTripAndSurviveReopening) {
  must(testing::kCreateSchemaMeta);
  // A query that matches no row answers an empty array, not null and not an error.
  EXPECT_EQ(select("SELECT value FROM _schema_meta WHERE key = ?", {"format"}), Json::array());
  must(testing::kCreateMigrations);
  // An aggregate over an empty table still gives one row, so a caller looking for the latest
  // version must expect null in it.
  EXPECT_EQ(select("SELECT MAX(version) AS v FROM _migrations"), Json::parse(R"([{"v": null}])"));
  must(testing::kChatCacheMigration);  // one script of many statements
  must("INSERT INTO _migrations (version, applied_at) VALUES (?, ?)",
       {1, "2024-05-01T10:00:00.000Z"});
  must("INSERT OR REPLACE INTO _schema_meta (key, value) VALUES (?, ?)",
       {"format", "chat-cache-v1"});

  // Closing first forces the reads below through a new connection, so they show what was committed
  // to the file.
  ASSERT_EQ(h.call("close", {{"db", kDb}}).value(), true);
  ASSERT_TRUE(h.call("load", {{"db", kDb}}).ok);
  EXPECT_EQ(select("SELECT value FROM _schema_meta WHERE key = ?", {"format"}),
            Json::parse(R"([{"value": "chat-cache-v1"}])"));
  EXPECT_EQ(select("SELECT version, applied_at FROM _migrations"),
            Json::parse(R"([{"version": 1, "applied_at": "2024-05-01T10:00:00.000Z"}])"));
  Json tables = select(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY "
      "name");
  // Two bookkeeping tables plus the four chat tables. The filter drops SQLite's internal tables,
  // whose names start with sqlite_.
  EXPECT_EQ(tables.size(), 6u) << tables.dump();
}

TEST_F(SqlPluginTest, DeletingAMessageCascadesAndOrphansAreRefused) {
  seed_chat();
  // Removes message 10, and with it two attachments and one reaction, yet the answer counts 1.
  Answer deleted = execute("DELETE FROM messages WHERE id = ?", {10});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_EQ(deleted.value()["rowsAffected"], 1);  // the cascaded rows are not the statement's own
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM message_attachments")[0]["n"], 0);
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM message_reactions")[0]["n"], 0);

  // Conversation 99 does not exist, so only the foreign key can refuse this row.
  Answer orphan = execute(
      "INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (11, 99, 'u', "
      "'t')");
  EXPECT_FALSE(orphan.ok);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
  // The page's wipe turns enforcement off on the same connection and relies on it staying off.
  must("PRAGMA foreign_keys = OFF");
  EXPECT_TRUE(execute("INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES "
                      "(11, 99, 'u', 't')")
                  .ok);
}

TEST_F(SqlPluginTest, FailuresAnswerTheEngineTextAndLeaveTheDataIntact) {
  seed_chat();
  struct Case {
    std::string query;
    std::string error;
  };
  // The cases share one connection and run in order, and their effects add up: the UPDATE script
  // leaves content 'x' behind, and the BEGIN script deletes the reaction before it fails. The
  // checks after the loop rely on both.
  const Case cases[] = {
      {"SELEC * FROM messages", "near \"SELEC\": syntax error"},
      {"SELECT * FROM nowhere", "no such table: nowhere"},
      {"INSERT INTO conversations (id, type, created_at, updated_at) VALUES (1, 'direct', 't', "
       "'t')",
       "UNIQUE constraint failed: conversations.id"},
      {"UPDATE messages SET content = 'x'; INSERT INTO nowhere VALUES (1)",
       "no such table: nowhere"},
      {"BEGIN; DELETE FROM message_reactions; DELETE FROM nowhere", "no such table: nowhere"},
      {"SELECT ?, ?", "no value for parameter 2 (1 values given)"},
  };
  for (const auto& c : cases) {
    // Only the last case passes a value: one for two placeholders, so parameter 2 is the first
    // without one.
    Answer a = execute(c.query, c.query == "SELECT ?, ?" ? Json::array({1}) : Json::array());
    EXPECT_FALSE(a.ok) << c.query;
    EXPECT_EQ(a.error(), c.error) << c.query;
  }
  // Statements before the failing one in a script stay applied (scripts are not transactions) but
  // a transaction the failed script opened is rolled back instead of swallowing later writes.
  EXPECT_EQ(select("SELECT content FROM messages")[0]["content"], "x");
  // The seeded reaction was deleted inside the failed transaction, so a count of 1 proves the
  // rollback.
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM message_reactions")[0]["n"], 1);
  // Were that transaction still open, this row would vanish on close. After reopening, the count
  // must be 2: the seeded conversation and this one.
  must(
      "INSERT INTO conversations (id, type, created_at, updated_at) VALUES (2, 'group', 't', 't')");
  // No database is named here, and close still answers true.
  ASSERT_TRUE(h.call("close", {}).value().get<bool>());
  ASSERT_TRUE(h.call("load", {{"db", kDb}}).ok);
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM conversations")[0]["n"], 2);
  EXPECT_EQ(select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check": "ok"}])"));
}

TEST_F(SqlPluginTest, ValuesBindByPositionAndColumnsComeBackTyped) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it only survives if integers stay
  // 64-bit both ways. Booleans come back as 1 and 0, and arrays and objects as compact JSON text.
  Json row = select(
      "SELECT ? AS n, ? AS t, ? AS f, ? AS i, ? AS neg, ? AS big, ? AS r, ? AS s, ? AS arr, ? AS "
      "obj",
      Json::parse(
          R"([null, true, false, 42, -7, 9007199254740993, 1.5, "Привет", [1,"a"], {"k": null}])"));
  EXPECT_EQ(row,
            Json::parse(R"([{"n": null, "t": 1, "f": 0, "i": 42, "neg": -7, "big": 9007199254740993,
                                 "r": 1.5, "s": "Привет", "arr": "[1,\"a\"]", "obj": "{\"k\":null}"}])"));
  // 2.0 must bind as a real although it is whole; the JSON number's type decides, not its value.
  EXPECT_EQ(select("SELECT typeof(?) AS a, typeof(?) AS b, typeof(?) AS c", {true, 2.0, "x"}),
            Json::parse(R"([{"a": "integer", "b": "real", "c": "text"}])"));
  // Values JSON cannot carry are converted. The bytes 00 ff 10 become base64 "AP8Q", the overflow
  // to infinity becomes null, and in c3 28 the lone lead byte turns into U+FFFD while 28 stays as
  // "(".
  EXPECT_EQ(
      select("SELECT x'00ff10' AS blob, 2.5e300 * 1e300 AS inf, CAST(x'c328' AS TEXT) AS bad"),
      Json::parse(R"([{"blob": "AP8Q", "inf": null, "bad": "\ufffd("}])"));
  // SQLite treats $2 as a name and numbers it by first appearance, which would give a the value
  // "one". The expected row requires the digits to pick the position instead.
  EXPECT_EQ(select("SELECT $2 AS a, $1 AS b, ?3 AS c", {"one", "two", "three"}),
            Json::parse(R"([{"a": "two", "b": "one", "c": "three"}])"));
}

TEST_F(SqlPluginTest, ExecuteCountsOnlyRowsWrittenAndReportsTheLastRowid) {
  must("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  // The first statement inserts "a", the second "a" and "b"; "c" goes unused without an error.
  // Rows add up across the script as 1 + 2 + 0 = 3.
  Answer a =
      execute("INSERT INTO t (v) VALUES (?); INSERT INTO t (v) VALUES (?), (?); CREATE TABLE u (x)",
              {"a", "b", "c"});
  ASSERT_TRUE(a.ok) << a.error();
  // Every statement binds from the same list by its own numbering: "?" of the second is the first
  // value.
  EXPECT_EQ(a.value(), Json::parse(R"({"rowsAffected": 3, "lastInsertId": 3})"));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY id"),
            Json::parse(R"([{"v":"a"},{"v":"a"},{"v":"b"}])"));
  // SQLite's own change counter keeps the previous insert's count after a CREATE TABLE, so the
  // answer must not simply repeat it.
  EXPECT_EQ(execute("CREATE TABLE w (x)").value()["rowsAffected"], 0);
}

TEST_F(SqlPluginTest, CallsOnOneDatabaseRunInOrderWithoutBlockingTheCaller) {
  must("CREATE TABLE seq (id INTEGER PRIMARY KEY, n INTEGER)");
  // Another process holds the write lock: the plugin's statement waits for it, the caller does not.
  sqlite3* other = nullptr;
  // A second raw connection plays the other process, since SQLite's locks hold between connections
  // too.
  ASSERT_EQ(sqlite3_open((h.app.paths().config_dir / "app.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::future<Answer>> pending;
  for (int i = 0; i < 50; ++i) {
    // All fifty calls are queued while the lock is held; if start waited for its answer, the loop
    // could not reach the COMMIT below.
    pending.push_back(h.start(
        "execute", {{"db", kDb}, {"query", "INSERT INTO seq (n) VALUES (?)"}, {"values", {i}}}));
  }
  // A zero wait only polls. The first insert cannot have finished while the exclusive transaction
  // is open.
  EXPECT_NE(pending.front().wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // Has to precede the get() calls, which would otherwise wait on inserts that cannot obtain the
  // lock.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  for (auto& p : pending) {
    Answer a = p.get();
    EXPECT_TRUE(a.ok) << a.error();
  }
  // Ids grow in insertion order, so n matching the row index shows that the statements ran in the
  // order they were started.
  Json rows = select("SELECT id, n FROM seq ORDER BY id");
  ASSERT_EQ(rows.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i]["n"], i);
}

// Names that climb out, and links that lead out of the folder (as a folder swapped for a link
// while the page loads would): none opens or creates a file elsewhere.
TEST_F(SqlPluginTest, RefusesNamesOutsideTheConfigFolderAndUnknownConnections) {
  const fs::path outside = h.root() / "outside-db";
  fs::create_directories(outside);
  const fs::path config = h.app.paths().config_dir;
  fs::create_directory_symlink(outside, config / "linked");
  // The target does not exist, so opening through this link would create it, and the emptiness
  // check on the outside folder would notice.
  fs::create_symlink(outside / "file.db", config / "file-link.db");
  fs::create_directories(config / "real");
  fs::create_directory_symlink(config / "real", config / "inner-link");
  // The last entry needs its explicit length of 18 (13 characters, the NUL, then 4 more). Built
  // from a plain C string it would stop at the NUL and equal the valid preloaded name.
  const std::string refused[] = {
      "sqlite:../escape.db",
      "sqlite:/tmp/abs.db",
      "sqlite:",
      "sqlite:sub/../../x.db",
      "sqlite:linked/x.db",
      "sqlite:linked/sub/x.db",
      "sqlite:file-link.db",
      "sqlite:inner-link/x.db",                // a link that stays inside is not followed either
      std::string("sqlite:app.db\0.exe", 18),  // a NUL that would cut the name
  };
  for (const auto& db : refused) {
    Answer a = h.call("load", {{"db", db}});
    EXPECT_FALSE(a.ok) << db;
    EXPECT_EQ(a.error(), "database path not allowed: " + db);
  }
  EXPECT_FALSE(fs::exists(h.root() / "escape.db"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(config / "real"));
  // The same folder is accepted under its own name, so the link caused the refusal above. This
  // must follow the emptiness check, because it puts y.db there.
  Answer sub = h.call("load", {{"db", "sqlite:real/y.db"}});
  EXPECT_TRUE(sub.ok) << sub.error();
  EXPECT_TRUE(fs::exists(config / "real" / "y.db"));

  EXPECT_EQ(h.call("load", {{"db", "mysql://x"}}).error(),
            "unsupported database mysql://x: expected sqlite:NAME");
  // Statements do not open a database on demand; a key has to be loaded first.
  EXPECT_EQ(execute("SELECT 1", Json::array(), "sqlite:never.db").error(),
            "database sqlite:never.db not loaded");
  EXPECT_EQ(h.call("select", {{"db", kDb}}).error(), "command select missing required key query");
  EXPECT_EQ(h.call("execute", {{"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}}).error(),
            "invalid args `values` for command `execute`: expected an array");

  EXPECT_EQ(h.call("close", {{"db", kDb}}).value(), true);
  // Closing what is already closed answers false rather than an error.
  EXPECT_EQ(h.call("close", {{"db", kDb}}).value(), false);
  EXPECT_EQ(execute("SELECT 1").error(), "database sqlite:app.db not loaded");
  // Starts as true so that the check below passes only if start() writes false for the unknown
  // command.
  bool handled = true;
  h.start("drop_everything", Json::object(), &handled);
  EXPECT_FALSE(handled);
}

TEST_F(SqlPluginTest, StatementsCannotReachOtherDatabaseFiles) {
  must("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  const fs::path elsewhere = h.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string x = (elsewhere / "x.db").string();
  const std::string copy = (elsewhere / "copy.db").string();
  struct Case {
    std::string query;
    Json values;
    std::string error;
  };
  // The refusal depends on the operation, not the target: a literal path, a bound value, an
  // expression, an in-memory database and a statement in mid-script all get the same answer. Plain
  // VACUUM, which SQLite carries out by attaching a scratch database internally, must still work
  // further down.
  const Case cases[] = {
      {"ATTACH '" + x + "' AS x", Json::array(), "ATTACH is not allowed"},
      {"ATTACH DATABASE ? AS x", {x}, "ATTACH is not allowed"},
      {"ATTACH ('" + elsewhere.string() + "/' || 'x.db') AS x", Json::array(),
       "ATTACH is not allowed"},
      {"ATTACH ':memory:' AS m", Json::array(), "ATTACH is not allowed"},
      {"ATTACH '' AS m", Json::array(), "ATTACH is not allowed"},
      {"SELECT 1; ATTACH '" + x + "' AS x; SELECT 2", Json::array(), "ATTACH is not allowed"},
      {"DETACH main", Json::array(), "DETACH is not allowed"},
      {"DETACH DATABASE temp", Json::array(), "DETACH is not allowed"},
      {"VACUUM INTO '" + copy + "'", Json::array(), "VACUUM INTO is not allowed"},
      {"VACUUM main INTO ?", {copy}, "VACUUM INTO is not allowed"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"execute", "select"}) {
      Answer a = h.call(command, {{"db", kDb}, {"query", c.query}, {"values", c.values}});
      EXPECT_FALSE(a.ok) << command << " " << c.query;
      EXPECT_EQ(a.error(), c.error) << command << " " << c.query;
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Must run before the temporary table below is created, since SQLite lists "temp" as a second
  // database once it is in use.
  EXPECT_EQ(select("SELECT name FROM pragma_database_list ORDER BY seq"),
            Json::parse(R"([{"name": "main"}])"));
  // What the page itself needs still runs on the same connection.
  must("VACUUM");
  must("PRAGMA foreign_keys = ON; CREATE TEMP TABLE scratch (y)");
  EXPECT_EQ(select("SELECT x FROM t"), Json::parse(R"([{"x": 1}])"));
}

// A tokenizer registered by address makes the engine call that address: the first statement of
// the pair used to end the process at the second. Nor may a statement move the engine's files.
TEST_F(SqlPluginTest, StatementsCannotPassNativePointersOrMoveTheEngineFiles) {
  // Eight bytes, the size of a pointer on a 64-bit platform.
  const std::string address = "x'4141414141414141'";
  struct Case {
    std::string query;
    Json values;
    std::string error;
  };
  // Names match in any letter case, while the error gives them in lower case and without a schema
  // prefix. The trigger script needs IF NOT EXISTS because it runs once per command: statements
  // before a failure stay applied, so a second plain CREATE would fail with a different error.
  const Case cases[] = {
      {"SELECT fts3_tokenizer('t', " + address + ")", Json::array(),
       "fts3_tokenizer is not allowed"},
      {"SELECT fts3_tokenizer('simple')", Json::array(), "fts3_tokenizer is not allowed"},
      {"SELECT FTS3_Tokenizer('t', ?)", {"AAAAAAAA"}, "fts3_tokenizer is not allowed"},
      {"SELECT (SELECT fts3_tokenizer(name) FROM (SELECT 'porter' AS name))", Json::array(),
       "fts3_tokenizer is not allowed"},
      {"CREATE TABLE IF NOT EXISTS t (x); CREATE TRIGGER IF NOT EXISTS tr AFTER INSERT ON t BEGIN "
       "SELECT fts3_tokenizer('t', " +
           address + "); END; INSERT INTO t VALUES (1)",
       Json::array(), "fts3_tokenizer is not allowed"},
      {"SELECT load_extension('/tmp/x.so')", Json::array(), "load_extension is not allowed"},
      {"PRAGMA temp_store_directory = '/tmp'", Json::array(),
       "PRAGMA temp_store_directory is not allowed"},
      {"PRAGMA temp_store_directory", Json::array(), "PRAGMA temp_store_directory is not allowed"},
      {"PRAGMA main.data_store_directory = '/tmp'", Json::array(),
       "PRAGMA data_store_directory is not allowed"},
      {"pragma TEMP_STORE_DIRECTORY('/tmp')", Json::array(),
       "PRAGMA temp_store_directory is not allowed"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"execute", "select"}) {
      Answer a = h.call(command, {{"db", kDb}, {"query", c.query}, {"values", c.values}});
      EXPECT_FALSE(a.ok) << command << " " << c.query;
      EXPECT_EQ(a.error(), c.error) << command << " " << c.query;
    }
  }
  // No tokenizer was registered, so the table that would use it is refused, not run.
  Answer table = execute("CREATE VIRTUAL TABLE v USING fts3(x, tokenize=t)");
  EXPECT_FALSE(table.ok);
  EXPECT_NE(table.error().find("unknown tokenizer"), std::string::npos) << table.error();
  // Full-text search with the built-in tokenizers and other pragmas still work.
  must("CREATE VIRTUAL TABLE words USING fts3(x, tokenize=porter)");
  // The porter tokenizer stems "running" to "run", so the match below succeeds only if that
  // tokenizer really is in use.
  must("INSERT INTO words VALUES ('running late')");
  EXPECT_EQ(select("SELECT x FROM words WHERE x MATCH 'run'"),
            Json::parse(R"([{"x": "running late"}])"));
  // (The connection keeps temporary data in memory: 2.)
  EXPECT_EQ(select("PRAGMA temp_store"), Json::parse(R"([{"temp_store": 2}])"));
}

// A bare string is refused where a list is expected, and preload entries obey the same path rules
// as load. A null config is valid and preloads nothing.
TEST(SqlPluginConfig, PreloadMustListConnectionStrings) {
  Harness h{make_sql_plugin()};
  EXPECT_FALSE(h.initialize(Json{{"preload", "sqlite:app.db"}}));
  Harness escaping{make_sql_plugin()};
  EXPECT_FALSE(escaping.initialize(Json{{"preload", {"sqlite:../x.db"}}}));
  Harness none{make_sql_plugin()};
  EXPECT_TRUE(none.initialize(nullptr));
}

}  // namespace
}  // namespace kavro::plugins
