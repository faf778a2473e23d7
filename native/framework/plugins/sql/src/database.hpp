#pragma once
// One SQLite connection. Not thread-safe: the plugin uses each from one strand.

#include <array>
#include <cstddef>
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

// The writes of a batch, each a run of statements that stand or fall together, copied out of the
// call's JSON into a few flat arrays: a burst holds tens of thousands of statements.
struct Batch {
  // A parameter as it is bound: arrays and objects are their JSON text.
  struct Value {
    enum Kind : std::uint8_t { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = kNull;
    std::size_t size = 0;  // of a text or blob
    union {
      std::int64_t integer = 0;
      double real;
      std::size_t offset;  // of a text or blob in `bytes`
    };
  };
  struct Statement {
    std::size_t query_offset = 0;  // the text in `bytes`
    std::size_t query_size = 0;
    std::size_t first_value = 0;  // its parameters, values [first_value, first_value + value_count)
    std::size_t value_count = 0;
  };

  std::string bytes;  // every statement's text and its texts and blobs
  std::vector<Value> values;
  std::vector<Statement> statements;
  std::vector<std::size_t> write_ends;  // write w: statements [write_ends[w - 1], write_ends[w])

  void clear() {  // keeps the memory
    bytes.clear();
    values.clear();
    statements.clear();
    write_ends.clear();
  }
  // What the arrays hold on to.
  std::size_t capacity_bytes() const {
    return bytes.capacity() + values.capacity() * sizeof(Value) +
           statements.capacity() * sizeof(Statement) + write_ends.capacity() * sizeof(std::size_t);
  }
  std::string_view text(std::size_t offset, std::size_t size) const {
    return std::string_view(bytes).substr(offset, size);
  }
};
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
  Result<std::vector<BatchOutcome>> batch(const Batch& batch);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  static int authorize(void* self, int action, const char* a, const char* b, const char*,
                       const char*);
  // `values` binds by position (database.cpp: a JSON array, or a batch statement's values).
  template <class Values, class OnRow>
  Result<ExecuteResult> run(std::string_view query, const Values& values, OnRow&& on_row);
  Result<ExecuteResult> execute_batched(const Batch& batch, std::size_t statement);
  // Runs the writes of `batch` in order, answering each in `outcomes`. With `alone` each runs in a
  // savepoint of its own and a failed one is undone alone; without, the first failure stops the
  // run (false). An error: the engine ended the transaction.
  Result<bool> run_writes(const Batch& batch, bool alone, std::vector<BatchOutcome>& outcomes);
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
