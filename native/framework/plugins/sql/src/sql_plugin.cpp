/*
 * Serves a page's load, execute, select, batch and close commands on SQLite databases in the
 * configuration folder. A call first checks its arguments, turns the database name into a
 * normalised path and looks that path up in a map guarded by a mutex. The SQL work is then posted
 * to the connection's strand, where the statements of one database run one after another, and the
 * answer goes out through the responder. Statements are accepted only for a database already in
 * the map, put there by load or by the preload list.
 */
#include "kavro/plugins/sql.hpp"

#include <spdlog/spdlog.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_args.hpp"
#include "database.hpp"
#include "database_location.hpp"
#include "kavro/framework/runtime.hpp"
#include "kavro/framework/utf8_path.hpp"
#include "kavro/plugins/encoding.hpp"

namespace kavro::plugins {

namespace {

using framework::CallContext;
using framework::PluginEnv;
using framework::Responder;
namespace fs = std::filesystem;

constexpr std::string_view kScheme = "sqlite:";

// The database stays null until it is opened on first use, and becomes null again on close, so a
// task must test it before using it.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  std::unique_ptr<sql::Database> db;  // touched only on `strand`
};

// Shared with the tasks on the runtime, which may outlive a call.
struct State {
  // Guards the map, not the databases in it: it is never held while a file is opened or a
  // statement runs, so lookups stay short.
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<Connection>> connections;  // by database file

  std::shared_ptr<Connection> find(const fs::path& file) {
    std::lock_guard lock(mutex);
    auto it = connections.find(file);
    return it == connections.end() ? nullptr : it->second;
  }
  void forget(const fs::path& file, const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    auto it = connections.find(file);
    // The file may have been closed and loaded again since the failed open was queued. Comparing
    // the pointers leaves that newer connection in the map.
    if (it != connections.end() && it->second == connection) connections.erase(it);
  }

  // The arrays of the last batch, kept for the next one: a page's batch then copies its arguments
  // into memory in use already. Those of a burst (megabytes) are let go, so that an idle program
  // does not keep them.
  static constexpr std::size_t kSpareBytes = std::size_t{1} << 20;
  std::mutex spare_mutex;
  sql::Batch spare;

  sql::Batch take_spare() {
    std::lock_guard lock(spare_mutex);
    // Leaves an empty batch behind, so two batches running at once never share arrays: the second
    // starts with empty ones.
    return std::exchange(spare, {});
  }
  void keep_spare(sql::Batch batch) {
    // Measured by capacity, since clearing keeps the memory. With 24-byte values, room for 50,000
    // parameters is 1,200,000 bytes, above the limit of 1,048,576, so those arrays are freed here.
    if (batch.capacity_bytes() > kSpareBytes) return;
    batch.clear();
    std::lock_guard lock(spare_mutex);
    spare = std::move(batch);
  }
};

// A null counts as a key left out, while a value of another type gets its own message. Success
// also tells the caller that `args` is an object.
Result<std::string> string_arg(const Json& args, std::string_view command, const char* key) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    return make_error("command " + std::string(command) + " missing required key " + key);
  }
  if (!args[key].is_string()) {
    return make_error("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command) + "`: expected a string");
  }
  return args[key].get<std::string>();
}

// Opens the connection's database the first time. `file` lies lexically inside `folder`; the
// walk to it and the engine's own resolution of its name must both stay there.
Result<sql::Database*> open_on_strand(Connection& connection, const fs::path& folder,
                                      const fs::path& file, std::string_view db) {
  if (!connection.db) {
    const std::string refused = "database path not allowed: " + std::string(db);
    auto located = sql::prepare_database_file(folder, file.lexically_relative(folder));
    if (!located) {
      // A link on the way gets the same text as a name outside the folder; other failures keep the
      // system's reason.
      if (located.error() == sql::kThroughLink) return make_error(refused);
      return make_error("cannot open " + std::string(db) + ": " + located.error());
    }
    auto opened = sql::Database::open(*located);
    if (!opened) return make_error(opened.error());
    // The engine opens by name after the walk has finished, so a folder swapped in between shows
    // up as a different resolved path. The new database is then dropped and the connection stays
    // unopened.
    if (opened.value()->file_name() != *located) return make_error(refused);
    connection.db = std::move(opened.value());
  }
  return connection.db.get();
}

class SqlPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "sql"; }

  Result<void> initialize(PluginEnv& env) override {
    // Normalised once, because both the containment check and the map keys compare paths by their
    // text alone.
    config_dir_ = env.app.paths().config_dir.lexically_normal();
    runtime_ = &env.runtime;
    if (!env.config.is_object() || !env.config.contains("preload")) return {};
    const Json& preload = env.config["preload"];
    if (!preload.is_array())
      return make_error("sql: \"preload\" must be an array of connection strings");
    for (const Json& entry : preload) {
      if (!entry.is_string())
        return make_error("sql: \"preload\" must be an array of connection strings");
      const auto& db = entry.get_ref<const std::string&>();
      auto file = database_file(db);
      // A malformed or outside name stops the initialization, unlike a file that merely fails to
      // open, which is logged and skipped.
      if (!file) return make_error("sql: " + file.error());
      // Not in the map yet, so no task can reach it and it can be opened here without going
      // through its strand.
      auto connection = std::make_shared<Connection>(runtime_->executor());
      // A cache that cannot be opened must not keep the program from starting: the page's own
      // load then reports the reason.
      auto opened = open_on_strand(*connection, config_dir_, *file, db);
      if (!opened) {
        spdlog::warn("sql: could not open {}: {}", db, opened.error());
        continue;
      }
      std::lock_guard lock(state_->mutex);
      // Does not replace an existing entry: a file listed twice keeps its first connection.
      state_->connections.emplace(*file, std::move(connection));
    }
    return {};
  }

  // The result tells only whether the command is known. Success or failure goes to the responder,
  // often after this has returned.
  bool invoke(std::string_view command, const Json& args, const CallContext&,
              Responder responder) override {
    if (command == "load") {
      load(args, responder);
    } else if (command == "execute" || command == "select") {
      run(command, args, responder);
    } else if (command == "batch") {
      batch(args, responder);
    } else if (command == "close") {
      close(args, responder);
    } else {
      return false;
    }
    return true;
  }

 private:
  // "sqlite:NAME" -> NAME inside the configuration folder. Absolute names and names climbing out
  // of the folder are refused: the page may not open or create databases elsewhere.
  Result<fs::path> database_file(std::string_view db) const {
    if (!db.starts_with(kScheme))
      return make_error("unsupported database " + std::string(db) + ": expected sqlite:NAME");
    std::string_view rest = db.substr(kScheme.size());
    fs::path name = framework::path_from_utf8(rest);
    // Joining a rooted name would discard the configuration folder. On Windows a name such as
    // "C:x.db" has a root name without being absolute, hence the two tests.
    if (name.empty() || name.has_root_name() || name.has_root_directory()) {
      return make_error("database path not allowed: " + std::string(db));
    }
    fs::path file = (config_dir_ / name).lexically_normal();
    fs::path inside = file.lexically_relative(config_dir_);
    // "sqlite:a/../x.db" normalises to x.db in the folder and shares the connection of
    // "sqlite:x.db". "sqlite:../x.db" leaves a relative path that starts with "..", and "sqlite:."
    // leaves ".", the folder itself; both are refused.
    if (inside.empty() || inside == "." || *inside.begin() == "..") {
      return make_error("database path not allowed: " + std::string(db));
    }
    return file;
  }

  void load(const Json& args, const Responder& responder) {
    auto db = string_arg(args, "load", "db");
    if (!db) return responder.reject(db.error());
    auto file = database_file(*db);
    if (!file) return responder.reject(file.error());
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(state_->mutex);
      // Entered before the file is open, so that simultaneous loads share one connection and
      // statements sent right after a load queue behind its opening.
      auto& slot = state_->connections[*file];
      if (!slot) slot = std::make_shared<Connection>(runtime_->executor());
      connection = slot;
    }
    asio::post(connection->strand, [state = state_, connection, folder = config_dir_, file = *file,
                                    db = *db, responder] {
      auto opened = open_on_strand(*connection, folder, file, db);
      if (!opened) {
        state->forget(file, connection);
        return responder.reject(opened.error());
      }
      responder.resolve(Json(db));
    });
  }

  void run(std::string_view command, const Json& args, const Responder& responder) {
    auto db = string_arg(args, command, "db");
    if (!db) return responder.reject(db.error());
    auto query = string_arg(args, command, "query");
    if (!query) return responder.reject(query.error());
    // Copied, because the posted task runs after this call's arguments may be gone. An explicit
    // null passes and binds nothing.
    Json values = args.contains("values") ? args["values"] : Json::array();
    if (!values.is_null() && !values.is_array()) {
      return responder.reject("invalid args `values` for command `" + std::string(command) +
                              "`: expected an array");
    }
    auto file = database_file(*db);
    if (!file) return responder.reject(file.error());
    auto connection = state_->find(*file);
    if (!connection) return responder.reject("database " + *db + " not loaded");
    asio::post(
        connection->strand, [connection, select = command == "select", db = *db,
                             query = std::move(*query), values = std::move(values), responder] {
          // An opening that failed, or a close queued earlier, may have left the connection
          // without a database since the lookup.
          if (!connection->db) return responder.reject("database " + db + " not loaded");
          if (select) {
            auto rows = connection->db->select_json(query, values);
            if (!rows) return responder.reject(rows.error());
            return responder.resolve_raw(std::move(rows.value()));
          }
          auto done = connection->db->execute(query, values);
          if (!done) return responder.reject(done.error());
          responder.resolve(
              Json{{"rowsAffected", done->rows_affected}, {"lastInsertId", done->last_insert_id}});
        });
  }

  void batch(const Json& args, const Responder& responder) {
    auto db = string_arg(args, "batch", "db");
    if (!db) return responder.reject(db.error());
    // The spare arrays leave the state here. A call refused further down does not return them, and
    // the next batch then allocates its own.
    auto writes = sql::batch_writes(args, state_->take_spare());
    if (!writes) return responder.reject(writes.error());
    auto file = database_file(*db);
    if (!file) return responder.reject(file.error());
    auto connection = state_->find(*file);
    if (!connection) return responder.reject("database " + *db + " not loaded");
    asio::post(connection->strand, [state = state_, connection, db = *db,
                                    writes = std::move(*writes), responder]() mutable {
      if (!connection->db) return responder.reject("database " + db + " not loaded");
      auto outcomes = connection->db->batch(writes);
      // The outcomes hold counts and errors of their own, so the arrays can go back before the
      // answer is built. Moving them out is why the lambda is mutable.
      state->keep_spare(std::move(writes));
      if (!outcomes) return responder.reject(outcomes.error());
      responder.resolve_raw(sql::batch_answer(*outcomes));
    });
  }

  void close(const Json& args, const Responder& responder) {
    std::vector<std::shared_ptr<Connection>> closing;
    if (args.is_object() && args.contains("db") && !args["db"].is_null()) {
      auto db = string_arg(args, "close", "db");
      if (!db) return responder.reject(db.error());
      auto file = database_file(*db);
      if (!file) return responder.reject(file.error());
      std::lock_guard lock(state_->mutex);
      auto it = state_->connections.find(*file);
      if (it != state_->connections.end()) {
        closing.push_back(std::move(it->second));
        // Once out of the map, the connection is found by no new call, while tasks already queued
        // still hold it.
        state_->connections.erase(it);
      }
    } else {
      std::lock_guard lock(state_->mutex);
      for (auto& [file, connection] : state_->connections) closing.push_back(std::move(connection));
      state_->connections.clear();
    }
    if (closing.empty()) return responder.resolve(Json(false));
    // Statements already queued on a connection finish first; the answer comes once every file
    // is closed.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(closing.size());
    for (auto& connection : closing) {
      asio::post(connection->strand, [connection, remaining, responder] {
        // Reset on the strand, so the database is never destroyed under a running statement.
        connection->db.reset();
        // The count is complete before the first post. With three connections the calls return 3,
        // 2 and 1, and only the task that gets 1 answers.
        if (remaining->fetch_sub(1) == 1) responder.resolve(Json(true));
      });
    }
  }

  fs::path config_dir_;
  framework::Runtime* runtime_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<framework::Plugin> make_sql_plugin() { return std::make_unique<SqlPlugin>(); }

}  // namespace kavro::plugins
