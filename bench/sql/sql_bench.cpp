// Selecting a thread of 1,000 cached messages as the page does, through Plugin::invoke: the
// statement, the rows as JSON text and the hand-off between threads.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/testing/chat_schema.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace {

using kavro::Json;
using kavro::plugins::testing::Harness;

constexpr const char* kDb = "sqlite:app.db";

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
    must(h, "BEGIN");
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
  Harness h{kavro::plugins::make_sql_plugin()};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SelectThousandMessages(benchmark::State& state) {
  Harness& h = fixture().h;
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

}  // namespace
