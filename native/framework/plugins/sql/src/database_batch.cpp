// Database::batch: many writes of the page in one transaction, each write undone alone when one of
// its statements fails.
#include <sqlite3.h>

#include <optional>

#include "database.hpp"

namespace kavro::plugins::sql {

namespace {

// The batch's own transaction control (the authorizer refuses such statements only from the page).
int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace

Result<std::vector<BatchOutcome>> Database::batch(const std::vector<BatchWrite>& writes) {
  // Nested inside a transaction the page opened itself, the batch commits with it.
  if (exec(db_, "SAVEPOINT kavro_batch") != SQLITE_OK) return make_error(sqlite3_errmsg(db_));
  std::vector<BatchOutcome> outcomes;
  outcomes.reserve(writes.size());
  for (const BatchWrite& write : writes) {
    if (exec(db_, "SAVEPOINT kavro_write") != SQLITE_OK) break;
    ExecuteResult done{0, sqlite3_last_insert_rowid(db_)};
    std::optional<Error> failed;
    {
      struct Batching {
        bool& flag;
        explicit Batching(bool& f) : flag(f) { flag = true; }
        ~Batching() { flag = false; }
      } batching{in_batch_};
      for (const BatchStatement& statement : write) {
        auto ran = execute(statement.query, statement.values);
        if (!ran) {
          failed = Error{ran.error()};
          break;
        }
        done.rows_affected += ran->rows_affected;
        done.last_insert_id = ran->last_insert_id;
      }
    }
    if (sqlite3_get_autocommit(db_) != 0) {
      // The engine ended the whole transaction (a full disk, an I/O error): nothing of it stays.
      return make_error(failed ? failed->message : std::string(sqlite3_errmsg(db_)));
    }
    if (failed) {
      exec(db_, "ROLLBACK TO kavro_write");
      outcomes.emplace_back(std::move(*failed));
    } else {
      outcomes.emplace_back(done);
    }
    exec(db_, "RELEASE kavro_write");
  }
  if (outcomes.size() != writes.size() || exec(db_, "RELEASE kavro_batch") != SQLITE_OK) {
    Error error{sqlite3_errmsg(db_)};
    if (sqlite3_get_autocommit(db_) == 0) {
      exec(db_, "ROLLBACK TO kavro_batch");
      exec(db_, "RELEASE kavro_batch");
    }
    return error;
  }
  return outcomes;
}

}  // namespace kavro::plugins::sql
