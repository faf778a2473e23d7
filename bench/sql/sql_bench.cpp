// Selecting a thread of 1,000 cached messages as the page does, through Plugin::invoke: the
// statement, the rows as JSON text and the hand-off between threads. Storing 10,000 messages as
// the page's write queue sends them: page by page (a batch of 50 writes each) and as one burst of
// realtime events (one batch), each write a message row with its attachments and reactions.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/testing/chat_schema.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace {

using kavro::Json;
using kavro::plugins::testing::Harness;

// The fixture preloads this database and every call below names it again, so both sides must keep
// the same string.
constexpr const char* kDb = "sqlite:app.db";

// Turns a failed answer into an exception, so broken setup stops the run instead of being
// measured. The empty default for values suits statements without placeholders.
void must(Harness& h, const std::string& query, const Json& values = Json::array()) {
  auto a = h.call("execute", {{"db", kDb}, {"query", query}, {"values", values}});
  if (!a.ok) throw std::runtime_error(a.error());
}

struct Fixture {
  Fixture() {
    if (!h.initialize(Json{{"preload", {kDb}}})) throw std::runtime_error("initialize");
    must(h, kavro::plugins::testing::kChatCacheMigration);
    must(h,
         "INSERT INTO conversations (id, type, name, created_at, updated_at) VALUES (1, 'group', "
         "'Команда', 't', 't')");
    // One transaction spans the 1,000 inserts; without it SQLite would commit each one separately
    // and setup would take far longer.
    must(h, "BEGIN");
    // The values follow from i: 0 gives id 1 with null reply fields, 7 gives id 8 from user-0
    // replying to message 7. The minute 10 + i % 50 stays within 10 to 59, always two digits, so
    // the timestamps sort correctly as text. Each minute is shared by 20 rows, which the id in the
    // select's ORDER BY then puts in a fixed order.
    for (int i = 0; i < 1000; ++i) {
      must(h,
           "INSERT INTO messages (id, conversation_id, sender_id, sender_name, type, content, "
           "status, created_at, "
           "client_message_id, duration_seconds, media_size, reply_to_id, reply_to_body, "
           "link_preview_url, "
           "link_preview_title) VALUES (?, 1, ?, ?, 'text', ?, 'sent', ?, ?, ?, ?, ?, ?, ?, ?)",
           {i + 1, "user-" + std::to_string(i % 7), "Пользователь " + std::to_string(i % 7),
            "Сообщение номер " + std::to_string(i) +
                ": привет, как дела? \"цитата\" и ссылка https://example.org/" + std::to_string(i),
            "2026-12-01T10:" + std::to_string(10 + i % 50) + ":00.000Z", "c-" + std::to_string(i),
            1.5 * (i % 3), i * 100, i > 0 ? Json(i) : Json(nullptr),
            i > 0 ? Json("предыдущее") : Json(nullptr), "https://example.org/" + std::to_string(i),
            "Заголовок"});
    }
    must(h, "COMMIT");
  }
  // The default initialiser builds the harness before the constructor body runs, although the
  // member is declared after it.
  Harness h{kavro::plugins::make_sql_plugin()};
};

// Built on the first call and then shared by all the benchmarks here, so rows stored by one stay
// in the database for the next. Callers fetch it before their timed loop, which keeps the setup
// out of the figures.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SelectThousandMessages(benchmark::State& state) {
  Harness& h = fixture().h;
  // Filtering on conversation 1 keeps out the rows that the store benchmarks add under
  // conversation 2, so the result stays at the fixture's 1,000 rows whatever ran before.
  const Json args = {{"db", kDb},
                     {"query",
                      "SELECT * FROM messages WHERE conversation_id = ? ORDER BY created_at DESC, "
                      "id DESC LIMIT 1000"},
                     {"values", {1}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = h.call("select", args);
    if (!answer.ok) state.SkipWithError(answer.error().c_str());
    bytes = answer.json_text.size();
    benchmark::DoNotOptimize(answer);
  }
  // Items are rows, 1,000 for each select, while json_bytes is the size of the last answer and not
  // a sum.
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SelectThousandMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

// One row by its key: the fixed cost of a call (queueing on the connection, answer hand-off).
void BM_SelectOneRow(benchmark::State& state) {
  Harness& h = fixture().h;
  const Json args = {
      {"db", kDb}, {"query", "SELECT * FROM messages WHERE id = ?"}, {"values", {500}}};
  for (auto _ : state) {
    auto answer = h.call("select", args);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SelectOneRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One message as the page writes it: the row, its attachments and reactions replaced.
Json message_write(int id) {
  const auto statement = [](const char* query, Json values) {
    return Json{{"query", query}, {"values", std::move(values)}};
  };
  // The deletes come before the reaction insert, or they would remove the row just added. Four
  // statements make one message, so a batch of 50 writes carries 200.
  return Json::array(
      {statement("INSERT OR REPLACE INTO messages (id, conversation_id, sender_id, sender_name, "
                 "type, content, status, created_at, client_message_id) VALUES (?, 2, ?, ?, "
                 "'text', ?, 'sent', ?, ?)",
                 {id, "user-bob", "Борис Петров",
                  "Сообщение " + std::to_string(id) + ": привет, как дела? и ещё немного текста",
                  "2026-12-01T10:00:00.000Z", "c-" + std::to_string(id)}),
       statement("DELETE FROM message_attachments WHERE message_id = ?", {id}),
       statement("DELETE FROM message_reactions WHERE message_id = ?", {id}),
       statement("INSERT OR REPLACE INTO message_reactions (message_id, emoji, count, self, "
                 "user_ids) VALUES (?, 'heart', 1, 0, ?)",
                 {id, R"(["user-carol"])"})});
}

// 10,000 new messages a run, in batches of `per_batch` writes; "messages_per_s" counts them.
void store_messages(benchmark::State& state, int per_batch) {
  Harness& h = fixture().h;
  // The library may enter this function several times, and two benchmarks share it, but the
  // fixture's database needs conversation 2 only once. The flag is set after the insert, so a
  // throw leaves it false.
  static bool made = false;
  if (!made) {
    must(h,
         "INSERT INTO conversations (id, type, name, created_at, updated_at) VALUES (2, 'direct', "
         "'Борис', 't', 't')");
    made = true;
  }
  constexpr int kMessages = 10'000;
  // Carries on across runs and both benchmarks, so each message is a new row and not a
  // replacement; it starts well above the fixture's ids 1 to 1000.
  static int next_id = 1'000'000;
  for (auto _ : state) {
    // Building the JSON is kept off the clock; only the batch calls are timed.
    state.PauseTiming();
    std::vector<Json> batches;
    // per_batch must divide kMessages: 50 gives 200 batches and 10,000 gives one, but 3,000 would
    // store 12,000 messages while the counter still reported 10,000.
    for (int at = 0; at < kMessages; at += per_batch) {
      Json writes = Json::array();
      for (int i = 0; i < per_batch; ++i) writes.push_back(message_write(next_id++));
      batches.push_back({{"db", kDb}, {"writes", std::move(writes)}});
    }
    state.ResumeTiming();
    for (const Json& args : batches) {
      auto answer = h.call("batch", args);
      if (!answer.ok) state.SkipWithError(answer.error().c_str());
    }
  }
  state.counters["messages_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
void BM_Store10000MessagesPageByPage(benchmark::State& state) { store_messages(state, 50); }
void BM_Store10000MessagesOneBurst(benchmark::State& state) { store_messages(state, 10'000); }
BENCHMARK(BM_Store10000MessagesPageByPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Store10000MessagesOneBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
