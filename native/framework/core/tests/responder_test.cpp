/*
 * Checks Responder through a callback that records what it delivers: the first answer wins,
 * whichever copy or thread gives it, and answers arrive as JSON text. The tests read the captured
 * values straight after answering, so they also rely on the callback running before resolve or
 * reject returns.
 */
#include "kavro/framework/responder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kavro::framework {
namespace {

struct Captured {
  int calls = 0;
  bool ok = false;
  std::string text;
};

// The callback writes through a reference, so c must outlive every copy of the returned Responder.
Responder capture_into(Captured& c) {
  return Responder([&c](bool ok, std::string text) {
    ++c.calls;
    c.ok = ok;
    c.text = std::move(text);
  });
}

TEST(Responder, FirstAnswerWinsAcrossCopies) {
  Captured c;
  Responder r = capture_into(c);
  Responder copy = r;
  copy.resolve(Json{{"a", 1}});
  r.reject("late");
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.text, R"({"a":1})");
  EXPECT_TRUE(r.answered());
}

TEST(Responder, RejectionIsAJsonStringEvenForCyrillicAndBrokenUtf8) {
  Captured c;
  capture_into(c).reject("ошибка \"x\"");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(Json::parse(c.text).get<std::string>(), "ошибка \"x\"");

  Captured broken;
  // The byte 0xFF never occurs in UTF-8, so this text has to be repaired for the answer to parse.
  capture_into(broken).reject(std::string("bad \xff byte"));
  EXPECT_TRUE(Json::parse(broken.text).is_string());
}

TEST(Responder, OrderedPayloadKeepsKeyOrder) {
  Captured c;
  OrderedJson v;
  v["download_id"] = "x";
  v["downloaded"] = 0;
  v["total"] = 0;
  capture_into(c).resolve(v);
  EXPECT_EQ(c.text, R"({"download_id":"x","downloaded":0,"total":0})");
}

TEST(Responder, ConcurrentAnswersDeliverExactlyOne) {
  std::atomic<int> calls{0};
  Responder r([&](bool, std::string) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  // Each thread holds its own copy; four resolve and four reject.
  for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { i % 2 ? r.resolve() : r.reject("e"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace kavro::framework
