// The batch command: many writes in one transaction and one call, each write standing or falling
// alone, with every check a single statement gets; and a kill in the middle of batches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/testing/chat_schema.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace kavro::plugins {
namespace {

using testing::Answer;
using testing::Harness;

constexpr const char* kBatchDb = "sqlite:app.db";

Json statement(const std::string& query, Json values = Json::array()) {
  return {{"query", query}, {"values", std::move(values)}};
}

Json insert_conversation(int id) {
  return statement(
      "INSERT INTO conversations (id, type, created_at, updated_at) VALUES (?, 'direct', 't', 't')",
      {id});
}

// The foreign key makes this fail for a conversation that does not exist, which is how the tests
// make a chosen write fail.
Json insert_message(int id, int conversation) {
  return statement(
      "INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (?, ?, 'u', 't')",
      {id, conversation});
}

class SqlBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Preloading opens the database, so the tests need no load call. A failed opening is only
    // logged there and would show in the next line as a database that is not loaded.
    ASSERT_TRUE(h.initialize(Json{{"preload", {kBatchDb}}}));
    ASSERT_TRUE(h.call("execute", {{"db", kBatchDb}, {"query", testing::kChatCacheMigration}}).ok);
  }
  Answer batch(Json writes) { return h.call("batch", {{"db", kBatchDb}, {"writes", writes}}); }
  Json select(const std::string& query) {
    Answer a = h.call("select", {{"db", kBatchDb}, {"query", query}});
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // a null goes back, which then fails the caller's comparison too.
    EXPECT_TRUE(a.ok) << a.error();
    return a.ok ? a.value() : Json();
  }

  Harness h{make_sql_plugin()};
};

TEST_F(SqlBatchTest, WritesCommitInOrderAndAFailingWriteIsUndoneAlone) {
  Answer a = batch(Json::array({
      Json::array({insert_conversation(1), insert_message(10, 1), insert_message(11, 1)}),
      Json::array(),
      // The second statement fails (no conversation 9): the first one of this write goes too.
      Json::array({insert_message(12, 1), insert_message(13, 9)}),
      Json::array({statement("UPDATE messages SET content = ? WHERE id = ?", {"later", 10}),
                   insert_message(14, 1)}),
  }));
  ASSERT_TRUE(a.ok) << a.error();
  // The empty write answers 0 rows and the last id so far, 11. Message 12 was inserted before its
  // write failed, yet it appears in no count, and the last write answers its own 14.
  EXPECT_EQ(a.value(), Json::parse(R"([
    {"rowsAffected": 3, "lastInsertId": 11},
    {"rowsAffected": 0, "lastInsertId": 11},
    {"error": "FOREIGN KEY constraint failed"},
    {"rowsAffected": 2, "lastInsertId": 14}])"));
  EXPECT_EQ(select("SELECT id, content FROM messages ORDER BY id"), Json::parse(R"([
    {"id": 10, "content": "later"}, {"id": 11, "content": null}, {"id": 14, "content": null}])"));

  // A write that inserts nothing answers the last row inserted before it, also when a later write
  // fails (the batch then runs again from its start).
  Answer again = batch(Json::array({
      Json::array({statement("UPDATE messages SET content = 'x' WHERE id = 11")}),
      Json::array({insert_message(15, 1)}),
      Json::array({insert_message(16, 9)}),
  }));
  ASSERT_TRUE(again.ok) << again.error();
  // The first pass inserts 15 before 16 fails. The engine's last insert id is not part of the
  // rollback, so it has to be set back to 14 before the second pass, or the update would answer
  // 15.
  EXPECT_EQ(again.value(), Json::parse(R"([
    {"rowsAffected": 1, "lastInsertId": 14},
    {"rowsAffected": 1, "lastInsertId": 15},
    {"error": "FOREIGN KEY constraint failed"}])"));
  // Messages 10, 11, 14 and 15.
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM messages"), Json::parse(R"([{"n": 4}])"));
}

TEST_F(SqlBatchTest, ValuesBindAsInASingleStatementAndEachBatchRunsOnlyItsOwnWrites) {
  // Columns declared without a type convert nothing, so each value keeps the storage class it was
  // bound with.
  ASSERT_TRUE(h.call("execute", {{"db", kBatchDb}, {"query", "CREATE TABLE one (k, v)"}}).ok);
  ASSERT_TRUE(h.call("execute", {{"db", kBatchDb}, {"query", "CREATE TABLE many (k, v)"}}).ok);
  // Chosen at the edges of binding: 9007199254740993 is 2^53 + 1, which a double cannot hold, and
  // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer. The texts include an empty
  // one and one with a zero byte inside.
  const Json values = Json::parse(R"([null, true, false, 42, -7, 9007199254740993,
      18446744073709551615, 1.5, "Привет", "", "a\u0000b", [1, "a"], {"k": null}])");
  Json writes = Json::array();
  for (std::size_t k = 0; k < values.size(); ++k) {
    Answer single = h.call("execute", {{"db", kBatchDb},
                                       {"query", "INSERT INTO one (k, v) VALUES (?, ?)"},
                                       {"values", {k, values[k]}}});
    ASSERT_TRUE(single.ok) << single.error();
    // Numbered parameters bind by their number here too.
    writes.push_back(
        Json::array({statement("INSERT INTO many (v, k) VALUES ($2, $1)", {k, values[k]})}));
  }
  ASSERT_TRUE(batch(writes).ok);
  const auto rows = [&](const std::string& table) {
    // typeof compares the storage class as well as the value, so a 42 bound as a real in one of
    // the tables would show.
    return select("SELECT k, typeof(v) AS type, v, length(v) AS n FROM " + table + " ORDER BY k");
  };
  const Json stored = rows("one");
  ASSERT_EQ(stored.size(), values.size());
  // No expected values are spelled out: the batch has to store what single statements store. Its
  // query names $2 before $1, so binding by order of appearance would swap k and v and fail here.
  EXPECT_EQ(rows("many"), stored);
  // The next, smaller batch stores its own write and nothing of the one before.
  Answer next = batch(
      Json::array({Json::array({statement("INSERT INTO many (k, v) VALUES (?, ?)", {100, "later"}),
                                statement("SELECT 1")})}));
  ASSERT_TRUE(next.ok) << next.error();
  // The id is the rowid, not k: 13 rows came from the batch before, so this one is 14. The SELECT
  // adds nothing to the count.
  EXPECT_EQ(next.value(), Json::parse(R"([{"rowsAffected": 1, "lastInsertId": 14}])"));
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM many"), Json::parse(R"([{"n": 14}])"));
}

TEST_F(SqlBatchTest, StatementsGetTheChecksOfSingleStatementsAndBadArgumentsAreRefused) {
  // Each write below fails alone, with the text its statement would have answered on its own;
  // the batch's own transaction cannot be ended or marked from inside.
  const std::pair<Json, std::string> refused[] = {
      {statement("SELECT ?, ?", {1}), "no value for parameter 2 (1 values given)"},
      {statement("ATTACH DATABASE 'other.db' AS other"), "ATTACH is not allowed"},
      {statement("COMMIT"), "transaction statements are not allowed in a batch"},
      {statement("BEGIN"), "transaction statements are not allowed in a batch"},
      {statement("SAVEPOINT mine"), "transaction statements are not allowed in a batch"},
      {statement("RELEASE kavro_batch"), "transaction statements are not allowed in a batch"},
      {statement("INSERT INTO nowhere VALUES (1)"), "no such table: nowhere"},
  };
  // Each refused statement gets a write of its own, so each must answer its own error and none
  // hides the next.
  Json writes = Json::array();
  for (const auto& [s, text] : refused) writes.push_back(Json::array({s}));
  // Comes after all the failures, to show that a COMMIT or RELEASE among them has not ended the
  // batch's transaction.
  writes.push_back(Json::array({insert_conversation(5)}));
  Answer a = batch(writes);
  // The call succeeds although seven of its eight writes fail; the failures are reported write by
  // write.
  ASSERT_TRUE(a.ok) << a.error();
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(a.value()[i], Json({{"error", refused[i].second}})) << refused[i].first.dump();
  }
  EXPECT_EQ(select("SELECT id FROM conversations"), Json::parse(R"([{"id": 5}])"));
  EXPECT_FALSE(std::filesystem::exists(h.app.paths().config_dir / "other.db"));

  // These refuse the whole call before any statement runs. The messages give the position of the
  // bad part, and a database that was never loaded is not opened by a batch.
  const std::pair<Json, std::string> bad[] = {
      {Json{{"db", kBatchDb}}, "command batch missing required key writes"},
      {Json{{"db", kBatchDb}, {"writes", "x"}},
       "invalid args `writes` for command `batch`: expected an array"},
      {Json{{"db", kBatchDb}, {"writes", {{{{"values", Json::array()}}}}}},
       "invalid args `writes[0][0].query` for command `batch`: expected a string"},
      {Json{{"db", kBatchDb}, {"writes", {{{{"query", "SELECT 1"}, {"values", 3}}}}}},
       "invalid args `writes[0][0].values` for command `batch`: expected an array"},
      {Json{{"db", "sqlite:none.db"}, {"writes", Json::array()}},
       "database sqlite:none.db not loaded"},
      {Json{{"db", "sqlite:../out.db"}, {"writes", Json::array()}},
       "database path not allowed: sqlite:../out.db"},
  };
  for (const auto& [args, text] : bad) {
    Answer b = h.call("batch", args);
    EXPECT_FALSE(b.ok) << args.dump();
    EXPECT_EQ(b.error(), text) << args.dump();
  }
}

TEST_F(SqlBatchTest, StatementsKeptCompiledAnswerAsNewOnesAcrossRefusalsAndSchemaChanges) {
  // The same texts again and again: refused ones stay refused in a batch after running outside
  // one, a kept write follows a dropped and recreated table, and failures leave nothing kept.
  auto execute = [&](const std::string& query, Json values = Json::array()) {
    return h.call("execute", {{"db", kBatchDb}, {"query", query}, {"values", std::move(values)}});
  };
  // Allowed outside a batch. The engine asks the authorizer when it compiles, so a kept copy of
  // this text would slip past the refusal expected in the rounds below.
  ASSERT_TRUE(execute("SAVEPOINT mine").ok);
  ASSERT_TRUE(execute("RELEASE mine").ok);
  const Json put = insert_conversation(1);
  for (int round = 0; round < 3; ++round) {
    Answer a = batch(Json::array({Json::array({statement("SAVEPOINT mine")}),
                                  Json::array({statement("DELETE FROM conversations")}),
                                  Json::array({put}), Json::array({put})}));
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value()[0], Json({{"error", "transaction statements are not allowed in a batch"}}));
    // The delete's answer at index 1 is not compared, because it changes: 0 rows in the first
    // round, 1 in the later ones.
    EXPECT_EQ(a.value()[2], Json({{"rowsAffected", 1}, {"lastInsertId", 1}}));
    EXPECT_EQ(a.value()[3], Json({{"error", "UNIQUE constraint failed: conversations.id"}}));
  }
  ASSERT_TRUE(execute("CREATE TABLE t (a INTEGER)").ok);
  ASSERT_TRUE(execute("INSERT INTO t (a) VALUES (?)", {1}).ok);
  ASSERT_TRUE(execute("DROP TABLE t").ok);
  // The same text ran a moment ago, so a statement kept from then must notice that its table is
  // gone.
  Answer gone = execute("INSERT INTO t (a) VALUES (?)", {2});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error(), "no such table: t");
  // The new table has one more column. A statement still following the old layout would not fill
  // in its default.
  ASSERT_TRUE(execute("CREATE TABLE t (a INTEGER, b TEXT DEFAULT 'x')").ok);
  ASSERT_TRUE(execute("INSERT INTO t (a) VALUES (?)", {3}).ok);
  // Run a second time so that a statement kept from the run just before is used as well.
  ASSERT_TRUE(execute("INSERT INTO t (a) VALUES (?)", {4}).ok);
  EXPECT_EQ(select("SELECT a, b FROM t ORDER BY a"),
            Json::parse(R"([{"a": 3, "b": "x"}, {"a": 4, "b": "x"}])"));
}

TEST_F(SqlBatchTest, TextsListedOnceRunAsTheStatementsCarryingThemAndBadIndexesAreRefused) {
  // A statement in the writes is [index, values]: [1, [10, 1]] runs the second text with 10 and 1,
  // and [2] runs the third without values.
  const Json queries = Json::array(
      {"INSERT INTO conversations (id, type, created_at, updated_at) VALUES (?, 'direct', 't', "
       "'t')",
       "INSERT INTO messages (id, conversation_id, sender_id, created_at) VALUES (?, ?, 'u', 't')",
       "UPDATE messages SET content = 'x'"});
  // The same writes as the first test's, the failing one included, and one without values.
  Answer a = h.call("batch", {{"db", kBatchDb}, {"queries", queries}, {"writes", Json::parse(R"([
                                  [[0, [1]], [1, [10, 1]], [1, [11, 1]]],
                                  [],
                                  [[1, [12, 1]], [1, [13, 9]]],
                                  [[2], [1, [14, 1]]]])")}});
  ASSERT_TRUE(a.ok) << a.error();
  // The last write counts 3 rows, not 2 as in the first test: this update has no WHERE and changes
  // messages 10 and 11, and the insert adds 14.
  EXPECT_EQ(a.value(), Json::parse(R"([
    {"rowsAffected": 3, "lastInsertId": 11},
    {"rowsAffected": 0, "lastInsertId": 11},
    {"error": "FOREIGN KEY constraint failed"},
    {"rowsAffected": 3, "lastInsertId": 14}])"));
  // Message 14 keeps its null because it was inserted after the update.
  EXPECT_EQ(select("SELECT id, content FROM messages ORDER BY id"), Json::parse(R"([
    {"id": 10, "content": "x"}, {"id": 11, "content": "x"}, {"id": 14, "content": null}])"));

  // With a single text listed, 0 is the only valid index, so 1 and -1 are both refused. An object
  // carrying its own query is refused too once `queries` is given.
  const std::pair<Json, std::string> bad[] = {
      {Json{{"queries", "SELECT 1"}, {"writes", Json::array()}},
       "invalid args `queries` for command `batch`: expected an array of strings"},
      {Json{{"queries", {"SELECT 1", 2}}, {"writes", Json::array()}},
       "invalid args `queries[1]` for command `batch`: expected a string"},
      {Json{{"queries", {"SELECT 1"}}, {"writes", Json::parse("[[[1]]]")}},
       "invalid args `writes[0][0]` for command `batch`: expected [index into queries, values]"},
      {Json{{"queries", {"SELECT 1"}}, {"writes", Json::parse("[[[0], [-1]]]")}},
       "invalid args `writes[0][1]` for command `batch`: expected [index into queries, values]"},
      {Json{{"queries", {"SELECT 1"}}, {"writes", Json::parse(R"([[{"query": "SELECT 1"}]])")}},
       "invalid args `writes[0][0]` for command `batch`: expected [index into queries, values]"},
      {Json{{"queries", {"SELECT ?"}}, {"writes", Json::parse("[[[0, 5]]]")}},
       "invalid args `writes[0][0].values` for command `batch`: expected an array"},
  };
  for (const auto& [args, text] : bad) {
    Json call = args;
    // Added to each call so that it names a loaded database and the refusal can only come from the
    // other arguments.
    call["db"] = kBatchDb;
    Answer b = h.call("batch", call);
    EXPECT_FALSE(b.ok) << args.dump();
    EXPECT_EQ(b.error(), text) << args.dump();
  }
  // Still only 10, 11 and 14: the refused calls wrote nothing.
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM messages"), Json::parse(R"([{"n": 3}])"));
}

TEST_F(SqlBatchTest, InsideATransactionOfThePageTheBatchCommitsWithIt) {
  ASSERT_TRUE(h.call("execute", {{"db", kBatchDb}, {"query", "BEGIN"}}).ok);
  ASSERT_TRUE(batch(Json::array({Json::array({insert_conversation(7)})})).ok);
  // Also shows that the batch did not commit by itself: with no transaction left open, ROLLBACK
  // would be an error.
  ASSERT_TRUE(h.call("execute", {{"db", kBatchDb}, {"query", "ROLLBACK"}}).ok);
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM conversations"), Json::parse(R"([{"n": 0}])"));
  // And the connection is back in autocommit: a later batch is stored for good.
  ASSERT_TRUE(batch(Json::array({Json::array({insert_conversation(8)})})).ok);
  // Without a database name, close closes every connection. The row is then read through a new
  // connection, so it must have reached the file.
  ASSERT_TRUE(h.call("close", {}).ok);
  ASSERT_TRUE(h.call("load", {{"db", kBatchDb}}).ok);
  EXPECT_EQ(select("SELECT id FROM conversations"), Json::parse(R"([{"id": 8}])"));
}

// A child process stores batches of messages as fast as it can and reports each batch the plugin
// answered; the test kills it in the middle of its writes. The file must open intact, holding every
// message of every answered batch, and each batch whole or not at all.
TEST(SqlBatchCrash, AKillDuringBatchesKeepsEveryAnsweredRowAndAnIntactFile) {
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  constexpr int kPerBatch = 20;
  // Only the calling thread survives a fork, so the child builds its own harness afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_parent[0]);
    FILE* out = fdopen(to_parent[1], "w");
    Harness h{make_sql_plugin()};
    // _exit skips the exit handlers and buffered output copied from the test process. Each step
    // has its own code, from 2 to 5.
    if (!h.initialize(Json{{"preload", {kBatchDb}}})) _exit(2);
    std::fprintf(out, "%s\n", h.root().string().c_str());
    // Output to a pipe is buffered in full, so without a flush after each line the parent would
    // wait, and the kill would lose the lines.
    std::fflush(out);
    if (!h.call("execute", {{"db", kBatchDb}, {"query", testing::kChatCacheMigration}}).ok)
      _exit(3);
    if (!h.call("batch", {{"db", kBatchDb}, {"writes", {{insert_conversation(1)}}}}).ok) _exit(4);
    for (int b = 0;; ++b) {
      Json writes = Json::array();
      for (int i = 0; i < kPerBatch; ++i) {
        // Batch 0 stores ids 1 to 20, batch 1 stores 21 to 40. With no gaps, the highest id equals
        // the number of rows.
        writes.push_back(Json::array({insert_message(b * kPerBatch + i + 1, 1)}));
      }
      // The number is printed only after the answer, so each batch the parent reads about has been
      // committed.
      if (!h.call("batch", {{"db", kBatchDb}, {"writes", writes}}).ok) _exit(5);
      std::fprintf(out, "%d\n", b);
      std::fflush(out);
    }
  }
  // While the parent held this end open, fgets would never see the end of the pipe if the child
  // died early.
  close(to_parent[1]);
  FILE* in = fdopen(to_parent[0], "r");
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  // Drops the newline that fgets keeps.
  const std::filesystem::path root = std::string(line, std::strlen(line) - 1);
  // Stays -1 until a batch is reported. The loop ends at batch 60, the 61st, or earlier if the
  // child's output ends.
  int answered = -1;
  while (answered < 60 && std::fgets(line, sizeof line, in) != nullptr) answered = std::atoi(line);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  std::fclose(in);
  // False if the child left through one of its _exit calls before the kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
  ASSERT_GE(answered, 60);

  sqlite3* db = nullptr;
  // Opened with the engine directly, not through the plugin. Its first read rolls back whatever
  // the kill left half written.
  ASSERT_EQ(sqlite3_open((root / "config" / "app.db").c_str(), &db), SQLITE_OK);
  auto single_text = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      // The engine's text is valid only until the statement is finalised, so it is copied first.
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return text;
  };
  EXPECT_EQ(single_text("PRAGMA integrity_check"), "ok");
  const long stored = std::stol(single_text("SELECT COUNT(*) FROM messages"));
  // MAX over an empty table is NULL, for which the engine gives no text to copy.
  const long highest = std::stol(single_text("SELECT COALESCE(MAX(id), 0) FROM messages"));
  sqlite3_close(db);
  // With 60 as the last number read, at least 61 * 20 = 1220 rows must be there. More is fine: the
  // child may have committed further batches before the kill.
  EXPECT_GE(stored, static_cast<long>(answered + 1) * kPerBatch);
  // A batch cut short would leave a remainder: 1227 rows, for example, give 7.
  EXPECT_EQ(stored % kPerBatch, 0) << "a batch was stored in part";
  EXPECT_EQ(highest, stored) << "rows are missing below the highest one stored";
  std::error_code ec;
  // The killed child ran no destructors, so its folder is removed here; an error in doing so does
  // not fail the test.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace kavro::plugins
