#pragma once
// One SQLite connection. Not thread-safe: the plugin uses each from one strand.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kavro/framework/json.hpp"
#include "kavro/framework/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kavro::plugins::sql {

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// One statement of a batch with its parameters (a JSON array, or null for none).
struct BatchStatement {
  std::string query;
  Json values;
};
// A write: statements that stand or fall together.
using BatchWrite = std::vector<BatchStatement>;
// What a write of a batch came to: its counts, or why it was undone.
using BatchOutcome = std::variant<ExecuteResult, Error>;

class Database {
 public:
  // Opens (creating if needed) `file` with foreign keys enforced. Statements may not reach other
  // database files: ATTACH, DETACH and VACUUM INTO are refused ("ATTACH is not allowed", ...);
  // nor may they call functions that pass native pointers or move the engine's files elsewhere
  // (statement_policy.hpp).
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The file the engine opened, as it resolved the name.
  std::filesystem::path file_name() const;

  // Runs every statement of `query` in order. `values` (a JSON array, or null for none) binds the
  // parameters of each statement by their position: "?" in order of appearance, "?NNN", "$N",
  // ":N" and "@N" by number. rows_affected sums the rows written by the statements themselves.
  Result<ExecuteResult> execute(std::string_view query, const Json& values);

  // Same, answering the rows of every statement that returns rows as JSON text: an array of
  // objects keyed by column name.
  Result<std::string> select_json(std::string_view query, const Json& values);

  // Runs the writes in order inside one transaction that commits once at the end. A write whose
  // statement fails is undone alone (back to where it began) and answers that failure; the others
  // still commit. Only a failed commit, or a failure that ends the whole transaction, fails the
  // batch: then none of it is stored. Statements that begin, end or mark transactions are refused.
  Result<std::vector<BatchOutcome>> batch(const std::vector<BatchWrite>& writes);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  static int authorize(void* self, int action, const char* a, const char* b, const char*,
                       const char*);
  template <class OnRow>
  Result<ExecuteResult> run(std::string_view query, const Json& values, OnRow&& on_row);
  // The batch's own transaction control, compiled once per connection (sqlite3_exec compiles
  // its text on every call, and a batch runs two or three of them for each write).
  enum Control {
    kBegin,
    kCommit,
    kRollback,
    kSavepointBatch,
    kReleaseBatch,
    kRollbackBatch,
    kSavepointWrite,
    kReleaseWrite,
    kRollbackWrite,
    kControls
  };
  int control(Control which);
  // The error of a failed statement (`message`, or the engine's when empty), after finalising it
  // and undoing a transaction that the failed call itself opened.
  Error failure(bool was_autocommit, sqlite3_stmt*& statement, std::string message);

  sqlite3* db_;
  bool stepping_ = false;  // inside sqlite3_step: the engine prepares its own statements
  bool in_batch_ = false;  // running a batch's statements: transaction control is the batch's
  std::string refused_;    // why the authorizer refused the statement being run
  // Compiling a statement costs more than running it, and the page sends the same few writes
  // over and over: single statements that only read and write rows are kept, by their text,
  // reset, for the next call with that text. Whatever the authorizer's answer could depend on
  // (transactions, savepoints, pragmas, attachments, schema changes) is compiled each time.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> prepared_;
  bool keepable_ = true;  // every action the authorizer saw while compiling allows keeping it
  std::array<sqlite3_stmt*, kControls> controls_{};
};

}  // namespace kavro::plugins::sql
