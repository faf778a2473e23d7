#include "database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kavro/framework/utf8_path.hpp"
#include "kavro/plugins/encoding.hpp"
#include "statement_policy.hpp"

namespace kavro::plugins::sql {

namespace {

// Statements kept compiled per connection; past that the kept ones are dropped and kept anew.
constexpr std::size_t kKeptStatements = 64;

struct StatementGuard {
  sqlite3_stmt* stmt;
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

// The 1-based position in `values` that parameter `index` takes: its own number for "?NNN",
// "$N", ":N" and "@N", else its index (anonymous "?" are numbered in order of appearance).
std::size_t value_position(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_bind_parameter_name(stmt, index);
  if (name == nullptr || name[0] == '?' || name[1] == '\0') return static_cast<std::size_t>(index);
  std::string_view digits(name + 1);
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return static_cast<std::size_t>(index);
  return number;
}

int bind_value(sqlite3_stmt* stmt, int index, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return sqlite3_bind_null(stmt, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      }
      return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, index, value.get<double>());
    // Texts and blobs are bound in place: `value` outlives the statement's run, and a kept
    // statement's bindings are cleared before it is put back.
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case Json::value_t::binary: {
      const auto& b = value.get_binary();
      return sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_STATIC);
    }
    default: {  // arrays and objects are stored as their JSON text
      std::string text = to_json_text(value);
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
  }
}

int bind_batch_value(sqlite3_stmt* stmt, int index, const Batch::Value& value,
                     const std::string& bytes) {
  switch (value.kind) {
    case Batch::Value::kInteger:
      return sqlite3_bind_int64(stmt, index, value.integer);
    case Batch::Value::kReal:
      return sqlite3_bind_double(stmt, index, value.real);
    case Batch::Value::kText:
      return sqlite3_bind_text64(stmt, index, bytes.data() + value.offset, value.size,
                                 SQLITE_STATIC, SQLITE_UTF8);
    case Batch::Value::kBlob:  // an empty one binds as null, as an empty JSON binary does
      return sqlite3_bind_blob64(stmt, index,
                                 value.size == 0 ? nullptr : bytes.data() + value.offset,
                                 value.size, SQLITE_STATIC);
    case Batch::Value::kNull:
      break;
  }
  return sqlite3_bind_null(stmt, index);
}

// The parameters of one call: a JSON array, or null for none.
struct JsonValues {
  const Json& values;
  std::size_t size() const { return values.is_null() ? 0 : values.size(); }
  int bind(sqlite3_stmt* stmt, int index, std::size_t at) const {
    return bind_value(stmt, index, values[at]);
  }
};

// The parameters of one statement of a batch.
struct BatchValues {
  const Batch& batch;
  const Batch::Statement& statement;
  std::size_t size() const { return statement.value_count; }
  int bind(sqlite3_stmt* stmt, int index, std::size_t at) const {
    return bind_batch_value(stmt, index, batch.values[statement.first_value + at], batch.bytes);
  }
};

void append_column(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
      char buffer[24];
      auto result =
          std::to_chars(buffer, buffer + sizeof buffer, sqlite3_column_int64(stmt, column));
      out.append(buffer, result.ptr);
      break;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no infinities
        break;
      }
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
      out.append(buffer, result.ptr);
      break;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      append_json_string(
          out,
          std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
      break;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      out.push_back('"');
      out += base64_encode(std::string_view(blob == nullptr ? "" : blob, size));
      out.push_back('"');
      break;
    }
    default:
      out += "null";
  }
}

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // No connection mutex: the plugin runs each connection's calls one at a time on its strand.
  const std::u8string name = file.u8string();  // the engine takes UTF-8 on every platform
  int rc =
      sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Database> database(db == nullptr ? nullptr : new Database(db));
  if (rc != SQLITE_OK) {
    return make_error(db == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(db));
  }
  // Another instance of the program may hold a write lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  auto on = database->execute("PRAGMA foreign_keys = ON", nullptr);
  if (!on) return make_error(on.error());
  // A commit in the write-ahead log syncs one file once, where the rollback journal syncs the
  // journal and the database file two times each; the synchronous level stays the engine's
  // default (full), so a commit answered is on the disk. Where the log cannot be used (another
  // connection holds the file, a file system without shared memory) the file keeps its mode.
  static_cast<void>(database->execute("PRAGMA journal_mode = WAL", nullptr));
  // The undo copies of a batch's write (its savepoint) and of its statements stay in memory:
  // past 64 KiB the engine would move them to a temporary file for the rest of the transaction,
  // two system calls for each page every write touches. Temporary tables and sorts, which the
  // page's cache does not use beyond a thread's rows, are kept in memory with them.
  static_cast<void>(database->execute("PRAGMA temp_store = MEMORY", nullptr));
  restrict_connection(db);
  sqlite3_set_authorizer(db, &Database::authorize, database.get());
  return database;
}

int Database::authorize(void* self, int action, const char* a, const char* b, const char*,
                        const char*) {
  auto* database = static_cast<Database*>(self);
  if (!database->stepping_) {
    switch (action) {
      case SQLITE_READ:
      case SQLITE_SELECT:
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
      case SQLITE_DELETE:
      case SQLITE_FUNCTION:
        break;
      default:
        database->keepable_ = false;
    }
  }
  // A batch runs inside its own transaction: a statement of it may not end or split that.
  const char* refused =
      database->in_batch_ && (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT)
          ? "transaction statements are not allowed in a batch"
          : refusal(action, a, b, database->stepping_);
  if (refused == nullptr) return SQLITE_OK;
  database->refused_ = refused;
  return SQLITE_DENY;
}

Database::~Database() {
  for (auto& [text, stmt] : prepared_) sqlite3_finalize(stmt);
  for (sqlite3_stmt* stmt : controls_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

std::filesystem::path Database::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  if (name == nullptr) return {};
  return framework::path_from_utf8(name);
}

Error Database::failure(bool was_autocommit, sqlite3_stmt*& statement, std::string message) {
  if (message.empty()) message = refused_.empty() ? sqlite3_errmsg(db_) : refused_;
  Error error{std::move(message)};
  sqlite3_finalize(statement);
  statement = nullptr;
  // A script that opened a transaction and failed inside it must not leave the connection in that
  // transaction: later statements would silently join it and be lost when the file closes.
  if (was_autocommit && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return error;
}

template <class Values, class OnRow>
Result<ExecuteResult> Database::run(std::string_view query, const Values& values, OnRow&& on_row) {
  if (query.find('\0') != std::string_view::npos)
    return make_error("query contains a NUL character");
  const bool was_autocommit = sqlite3_get_autocommit(db_) != 0;
  refused_.clear();
  ExecuteResult result;
  const char* tail = query.data();
  const char* end = query.data() + query.size();
  for (int statement = 0; tail < end;) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = SQLITE_OK;
    // Taken out while it runs (its node, put back as it is): a failure below finalises it like
    // any other.
    decltype(prepared_)::node_type kept;
    if (statement == 0) {
      if (auto found = prepared_.find(query); found != prepared_.end())
        kept = prepared_.extract(found);
    }
    bool keep = false;
    if (kept) {
      raw = kept.mapped();
      next = end;
      keep = true;
    } else {
      keepable_ = true;
      rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
      keep = rc == SQLITE_OK && raw != nullptr && keepable_ && statement == 0 && next != nullptr &&
             std::all_of(next, end,
                         [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    }
    StatementGuard guard{raw};
    if (rc != SQLITE_OK) return failure(was_autocommit, guard.stmt, {});
    if (next == nullptr || next <= tail) break;
    tail = next;
    if (raw == nullptr) continue;  // only white space or a comment
    ++statement;

    const int parameters = sqlite3_bind_parameter_count(raw);
    for (int index = 1; index <= parameters; ++index) {
      std::size_t position = value_position(raw, index);
      if (position == 0 || position > values.size()) {
        const char* name = sqlite3_bind_parameter_name(raw, index);
        return failure(was_autocommit, guard.stmt,
                       "no value for parameter " +
                           (name != nullptr ? std::string(name) : std::to_string(index)) + " (" +
                           std::to_string(values.size()) + " values given)");
      }
      if (values.bind(raw, index, position - 1) != SQLITE_OK)
        return failure(was_autocommit, guard.stmt, {});
    }

    const auto changes_before = sqlite3_total_changes64(db_);
    {
      struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
      } reset{stepping_};
      stepping_ = true;
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) on_row(raw, statement);
    }
    if (rc != SQLITE_DONE) return failure(was_autocommit, guard.stmt, {});
    // sqlite3_changes keeps the count of the last writing statement; count only this one's.
    if (sqlite3_total_changes64(db_) != changes_before)
      result.rows_affected += sqlite3_changes64(db_);
    if (keep) {
      sqlite3_reset(raw);
      sqlite3_clear_bindings(raw);  // the texts bound were the caller's
      if (kept) {
        prepared_.insert(std::move(kept));
      } else {
        if (prepared_.size() >= kKeptStatements) {
          for (auto& [text, stmt] : prepared_) sqlite3_finalize(stmt);
          prepared_.clear();
        }
        prepared_.emplace(std::string(query), raw);
      }
      guard.stmt = nullptr;
    }
  }
  result.last_insert_id = sqlite3_last_insert_rowid(db_);
  return result;
}

Result<ExecuteResult> Database::execute(std::string_view query, const Json& values) {
  if (!values.is_null() && !values.is_array()) return make_error("values must be an array");
  return run(query, JsonValues{values}, [](sqlite3_stmt*, int) {});
}

Result<ExecuteResult> Database::execute_batched(const Batch& batch, std::size_t statement) {
  const Batch::Statement& s = batch.statements[statement];
  return run(batch.text(s.query_offset, s.query_size), BatchValues{batch, s},
             [](sqlite3_stmt*, int) {});
}

Result<std::string> Database::select_json(std::string_view query, const Json& values) {
  std::string out = "[";
  int keys_for = 0;
  std::vector<std::string> keys;  // '"name":' per column of the current statement
  auto on_row = [&](sqlite3_stmt* stmt, int statement) {
    if (statement != keys_for) {
      keys_for = statement;
      keys.clear();
      for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
        std::string key;
        const char* name = sqlite3_column_name(stmt, c);
        append_json_string(key, name == nullptr ? "" : name);
        key.push_back(':');
        keys.push_back(std::move(key));
      }
    }
    if (out.size() > 1) out.push_back(',');
    out.push_back('{');
    for (std::size_t c = 0; c < keys.size(); ++c) {
      if (c > 0) out.push_back(',');
      out += keys[c];
      append_column(out, stmt, static_cast<int>(c));
    }
    out.push_back('}');
  };
  if (!values.is_null() && !values.is_array()) return make_error("values must be an array");
  auto ran = run(query, JsonValues{values}, on_row);
  if (!ran) return make_error(ran.error());
  out.push_back(']');
  return out;
}

}  // namespace kavro::plugins::sql
