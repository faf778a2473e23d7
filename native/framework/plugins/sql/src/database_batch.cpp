// Database::batch: many writes of the page in one transaction, each write undone alone when one of
// its statements fails.
#include <sqlite3.h>

#include <optional>

#include "database.hpp"

namespace kavro::plugins::sql {

int Database::control(Control which) {
  // In the order of Control. The authorizer refuses such statements only from the page.
  static constexpr const char* kText[kControls] = {
      "BEGIN",
      "COMMIT",
      "ROLLBACK",
      "SAVEPOINT kavro_batch",
      "RELEASE kavro_batch",
      "ROLLBACK TO kavro_batch",
      "SAVEPOINT kavro_write",
      "RELEASE kavro_write",
      "ROLLBACK TO kavro_write",
  };
  static_assert(kText[kControls - 1] != nullptr);
  sqlite3_stmt*& stmt = controls_[which];
  if (stmt == nullptr) {
    int rc = sqlite3_prepare_v2(db_, kText[which], -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Result<bool> Database::run_writes(const Batch& batch, bool alone,
                                  std::vector<BatchOutcome>& outcomes) {
  const std::size_t writes = batch.write_ends.size();
  for (std::size_t w = 0, first = 0; w < writes; first = batch.write_ends[w++]) {
    if (alone && control(kSavepointWrite) != SQLITE_OK) break;
    ExecuteResult done{0, sqlite3_last_insert_rowid(db_)};
    std::optional<Error> failed;
    {
      struct Batching {
        bool& flag;
        explicit Batching(bool& f) : flag(f) { flag = true; }
        ~Batching() { flag = false; }
      } batching{in_batch_};
      for (std::size_t s = first; s < batch.write_ends[w]; ++s) {
        auto ran = execute_batched(batch, s);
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
    if (failed && !alone) return false;
    if (failed) {
      control(kRollbackWrite);
      outcomes.emplace_back(std::move(*failed));
    } else {
      outcomes.emplace_back(done);
    }
    if (alone) control(kReleaseWrite);
  }
  return true;
}

Result<std::vector<BatchOutcome>> Database::batch(const Batch& batch) {
  // Nested inside a transaction the page opened itself, the batch commits with it. Opening the
  // transaction itself, it takes a plain one: under a savepoint around the whole batch the engine
  // would keep the undo copy of every page each write touched until the end of the batch, in a
  // temporary file once it outgrows memory; with each write's savepoint the only one open, the
  // engine drops those copies as the write is released.
  const bool own = sqlite3_get_autocommit(db_) != 0;
  if (control(own ? kBegin : kSavepointBatch) != SQLITE_OK) return make_error(sqlite3_errmsg(db_));
  const std::size_t writes = batch.write_ends.size();
  std::vector<BatchOutcome> outcomes;
  outcomes.reserve(writes);
  // Writes seldom fail, and a savepoint for each costs about a tenth of the batch: they run
  // without one first. When one fails, the batch goes back to where it began and runs again with
  // each write in its own savepoint, so that the failed one is undone alone.
  const auto last_insert_id = sqlite3_last_insert_rowid(db_);
  auto ran = run_writes(batch, false, outcomes);
  if (ran && !*ran) {
    outcomes.clear();
    if (own ? control(kRollback) == SQLITE_OK && control(kBegin) == SQLITE_OK
            : control(kRollbackBatch) == SQLITE_OK) {
      sqlite3_set_last_insert_rowid(db_, last_insert_id);
      ran = run_writes(batch, true, outcomes);
    }
  }
  if (!ran) return make_error(ran.error());
  if (outcomes.size() != writes || control(own ? kCommit : kReleaseBatch) != SQLITE_OK) {
    Error error{sqlite3_errmsg(db_)};
    if (sqlite3_get_autocommit(db_) == 0) {
      if (own) {
        control(kRollback);
      } else {
        control(kRollbackBatch);
        control(kReleaseBatch);
      }
    }
    return error;
  }
  return outcomes;
}

}  // namespace kavro::plugins::sql
