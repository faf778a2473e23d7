/*
 * Tests how a command name and its JSON arguments become a handler call and an answer. Each test
 * sends invocations through `call`, which hands them to `invoke_handler` and blocks until the
 * responder fires. The fixture fills some `CommandHandlers` slots with stubs, several of which
 * note their arguments in `calls`, so a test can check both the answer and what reached the
 * handler. Slots left empty serve the test of unavailable commands. Answers are JSON text: `null`
 * when there is no result, a JSON string for a rejection.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fake_app.hpp"

namespace kavro::shell {
namespace {

using testing::FakeApp;

struct Answer {
  bool ok = false;
  std::string text;
};

// Invokes `command` and waits for its answer (tasks answer from a worker thread).
std::optional<Answer> call(const CommandHandlers& h, FakeApp& app, const std::string& command,
                           Json args, bool* taken = nullptr) {
  // A promise can only be moved, so the responder's lambda shares it through a pointer and stays
  // copyable. Answering twice would throw from `set_value`.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  framework::Invocation inv{command, std::move(args), "main",
                            framework::Responder([promise](bool ok, std::string text) {
                              promise->set_value({ok, std::move(text)});
                            })};
  bool took = invoke_handler(h, app, inv);
  if (taken) *taken = took;
  // A command that was not taken gets no answer, and `promise` is still held here, so `get` would
  // block forever.
  if (!took) return std::nullopt;
  return future.get();
}

// Parsing removes the JSON quotes and escapes, so tests compare plain text. An answer that is not
// a JSON string throws here.
std::string rejection(const Answer& a) { return Json::parse(a.text).get<std::string>(); }

struct RouterTest : ::testing::Test {
  void SetUp() override {
    // The capture stubs take this state as a parameter, so it is registered before any command
    // runs.
    app.state().manage(std::make_shared<NativeCaptureState>());
    h.register_global_key = [this](App&, std::uint32_t id, const std::string& s) -> Result<void> {
      calls.push_back("register " + std::to_string(id) + " " + s);
      return {};
    };
    h.cancel_download = [this](const std::string& id) { calls.push_back("cancel " + id); };
    h.show_message_notifications = [this](App&, const std::string& t,
                                          const std::vector<std::string>& l,
                                          const std::string& route) -> Result<void> {
      calls.push_back("notify " + t + " " + std::to_string(l.size()) + " " + route);
      return {};
    };
    h.stop_native_screen_share = [](NativeCaptureState&) -> Result<void> { return {}; };
    // Records the request and then fails, which gives the tests a handler error as distinct from
    // an argument error.
    h.start_native_screen_share = [this](App&, NativeCaptureState&,
                                         const ScreenShareRequest& r) -> Result<void> {
      calls.push_back("share " + r.source_id + " fps " + std::to_string(r.capture_fps));
      return make_error("screen share is already active");
    };
    h.list_capturable_windows = [](NativeCaptureState&) -> Result<OrderedJson> {
      // The keys are set out of alphabetical order on purpose: the expected answer has
      // `sourceType` before `id`, which holds only if insertion order survives.
      OrderedJson s;
      s["sourceType"] = "monitor";
      s["id"] = "monitor:1";
      return OrderedJson::array({s});
    };
  }
  FakeApp app;
  CommandHandlers h;
  std::vector<std::string> calls;
};

TEST_F(RouterTest, TakesExactlyTheTwelveNames) {
  EXPECT_EQ(command_table().size(), 12u);
  bool taken = true;
  // Matching is exact: another case, a trailing space, a plugin command and an empty name are all
  // left for someone else to handle.
  for (const char* name : {"Register_global_key", "REGISTER_GLOBAL_KEY", "register_global_key ",
                           "plugin:sql|load", ""}) {
    EXPECT_FALSE(call(h, app, name, Json::object(), &taken).has_value()) << name;
    EXPECT_FALSE(taken);
  }
}

// Arguments are checked one by one, `id` before `shortcut`, and the first bad one ends the call.
// With `id` "x" and `shortcut` 5 both are wrong, yet only `id` is named. A wrong JSON type gives
// "invalid type", while an integer outside 0 to 4294967295, such as -1 or 4294967296, gives
// "invalid value". An array in place of the object counts as a missing `id`.
TEST_F(RouterTest, ArgumentErrorsNameTheFirstBadKeyInTableOrder) {
  struct Case {
    Json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"id", "1"}, {"shortcut", "Ctrl+K"}},
       "invalid args `id` for command `register_global_key`: invalid type: string \"1\", expected "
       "u32"},
      {{{"id", 1}},
       "invalid args `shortcut` for command `register_global_key`: command register_global_key "
       "missing required key shortcut"},
      {{{"id", "x"}, {"shortcut", 5}},
       "invalid args `id` for command `register_global_key`: invalid type: string \"x\", expected "
       "u32"},
      {{{"id", -1}, {"shortcut", "K"}},
       "invalid args `id` for command `register_global_key`: invalid value: integer `-1`, expected "
       "u32"},
      {{{"id", 1.5}, {"shortcut", "K"}},
       "invalid args `id` for command `register_global_key`: invalid type: floating point `1.5`, "
       "expected u32"},
      {{{"id", 4294967296ull}, {"shortcut", "K"}},
       "invalid args `id` for command `register_global_key`: invalid value: integer `4294967296`, "
       "expected u32"},
      {Json::array(),
       "invalid args `id` for command `register_global_key`: command register_global_key missing "
       "required key id"},
  };
  for (const auto& c : cases) {
    auto a = call(h, app, "register_global_key", c.args);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(rejection(*a), c.text);
  }
  EXPECT_TRUE(calls.empty()) << "no handler ran";

  // The largest u32 still passes, and a key the command does not know is ignored.
  auto max = call(h, app, "register_global_key",
                  {{"id", 4294967295u}, {"shortcut", "K"}, {"extra", true}});
  EXPECT_TRUE(max->ok);
  EXPECT_EQ(calls.back(), "register 4294967295 K");
}

TEST_F(RouterTest, ListArgumentsAndAlwaysNullCommands) {
  // An empty list is a valid value for `lines`, not a missing one.
  auto empty =
      call(h, app, "show_message_notifications", {{"title", "T"}, {"lines", Json::array()}});
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->text, "null");

  // The braces make the array ["a", 2], so the error is about its second element, not about the
  // list as a whole.
  auto bad = call(h, app, "show_message_notifications", {{"title", "T"}, {"lines", {"a", 2}}});
  EXPECT_EQ(rejection(*bad),
            "invalid args `lines` for command `show_message_notifications`: invalid type: integer "
            "`2`, expected a string");
  auto not_list = call(h, app, "show_message_notifications", {{"title", "T"}, {"lines", "a"}});
  EXPECT_NE(rejection(*not_list).find("expected a sequence"), std::string::npos);

  // The route a click opens is optional, a string, and of bounded length.
  auto routed = call(h, app, "show_message_notifications",
                     {{"title", "T"}, {"lines", {"a"}}, {"route", "/chat/7"}});
  EXPECT_TRUE(routed->ok);
  EXPECT_EQ(calls.back(), "notify T 1 /chat/7");
  auto number =
      call(h, app, "show_message_notifications", {{"title", "T"}, {"lines", {"a"}}, {"route", 7}});
  EXPECT_NE(rejection(*number).find("invalid args `route`"), std::string::npos);
  // One byte over the limit of 1024.
  auto long_route = call(h, app, "show_message_notifications",
                         {{"title", "T"}, {"lines", {"a"}}, {"route", std::string(1025, 'x')}});
  EXPECT_NE(rejection(*long_route).find("a route of more than 1024 bytes"), std::string::npos);

  // The handler returns nothing, so there is no failure to report, even for an ID no download ever
  // had.
  auto never_used = call(h, app, "cancel_download", {{"downloadId", "never-used"}});
  EXPECT_TRUE(never_used->ok);
  EXPECT_EQ(never_used->text, "null");
}

TEST_F(RouterTest, TasksRunOffTheCallingThreadAndAnswerValuesOrErrors) {
  auto stop = call(h, app, "stop_native_screen_share", Json::object());
  EXPECT_TRUE(stop->ok);
  EXPECT_EQ(stop->text, "null");

  // A null payload is accepted here because the command needs no arguments.
  auto list = call(h, app, "list_capturable_windows", nullptr);
  EXPECT_EQ(list->text, R"([{"sourceType":"monitor","id":"monitor:1"}])");

  Json share = {{"url", "wss://x"},     {"token", "t"},          {"sourceId", "monitor:1"},
                {"captureVideo", true}, {"captureAudio", false}, {"audioMode", ""},
                {"captureFps", 30},     {"captureQuality", ""}};
  // With all the keys valid the handler runs, and its error text arrives as the rejection
  // unchanged.
  auto busy = call(h, app, "start_native_screen_share", share);
  EXPECT_FALSE(busy->ok);
  EXPECT_EQ(rejection(*busy), "screen share is already active");

  // The same request without one key is now refused for its arguments, so the stub's own error no
  // longer appears.
  share.erase("captureFps");
  auto missing = call(h, app, "start_native_screen_share", share);
  EXPECT_EQ(rejection(*missing),
            "invalid args `captureFps` for command `start_native_screen_share`: command "
            "start_native_screen_share missing required key captureFps");
}

// `SetUp` assigns neither handler. Such a command is still taken and answered, unlike an unknown
// name, and its arguments are valid so that no argument error can come first.
TEST_F(RouterTest, UnwiredCommandsSayTheyAreNotAvailable) {
  auto a = call(h, app, "reveal_in_folder", {{"path", "/tmp"}});
  EXPECT_EQ(rejection(*a), "command reveal_in_folder is not available in this build");
  auto b = call(h, app, "collect_screen_share_diagnostics", Json::object());
  EXPECT_EQ(rejection(*b),
            "command collect_screen_share_diagnostics is not available in this build");
}

}  // namespace
}  // namespace kavro::shell
