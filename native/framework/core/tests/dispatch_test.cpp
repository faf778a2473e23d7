/*
 * Drives dispatch_call from end to end with a fake guard, a fake plugin and one own command, and
 * checks the answer each call gets. The fixture's call method passes a responder that writes into
 * an Answer, so a test sees both the text and how often the sink ran. The cases follow the order
 * of the dispatcher: guard, nesting scan, parsing, shape of the arguments, routing, then
 * exceptions. The nesting scan is also tested alone at the end.
 */
#include "kavro/framework/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavro::framework {
namespace {

// An error text arrives as a JSON string, quotes included, which is why the tests compare it with
// Json(...).dump().
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string text;
};

// The sink holds a reference, so the Answer must outlive each copy of the responder.
Responder into(Answer& a) {
  return Responder([&a](bool ok, std::string text) {
    ++a.calls;
    a.ok = ok;
    a.text = std::move(text);
  });
}

// Allows everything from application content in "main"; refuses the rest like the real check.
class MainOnly final : public CommandGuard {
 public:
  Result<void> check(std::string_view command, std::string_view label, bool local) const override {
    if (local && label == "main") return {};
    return make_error("Command " + std::string(command) + " not allowed by ACL");
  }
};

// A plugin whose commands show the boundary: one answers, one throws the JSON library's type
// error, one a file-system error, one something that is no exception class.
class Probe final : public Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  bool invoke(std::string_view command, const Json& args, const CallContext& call,
              Responder r) override {
    if (command == "echo") {
      r.resolve(Json{{"args", args}, {"label", call.window_label}});
    } else if (command == "type_error") {
      // Throws in two ways: at() refuses null arguments, and get<std::string>() refuses a number
      // under "x".
      r.resolve(args.at("x").get<std::string>());
    } else if (command == "fs_error") {
      throw std::filesystem::filesystem_error("cannot resolve",
                                              std::make_error_code(std::errc::io_error));
    } else if (command == "throw_int") {
      // An int is no std::exception, so only the dispatcher's catch-all can stop it.
      throw 7;
    } else if (command == "answer_then_throw") {
      r.resolve(1);
      throw std::runtime_error("late");
    } else {
      // False without an answer leaves the "not found" rejection to the dispatcher.
      return false;
    }
    return true;
  }
};

class Dispatch : public ::testing::Test {
 protected:
  // Returning the local Answer works because the commands here answer before dispatch_call
  // returns; a command that answered later would write through a dangling reference.
  Answer call(const std::string& command, std::string_view args,
              CallSource source = {"main", true}) {
    Answer a;
    dispatch_call(&guard_, targets_, source, command, args, into(a));
    return a;
  }

  MainOnly guard_;
  Probe probe_;
  std::vector<std::string> own_calls_;
  CommandTargets targets_{
      [this](std::string_view name) -> Plugin* { return name == "probe" ? &probe_ : nullptr; },
      [this](const std::string& command, Json args, const std::string& label, const Responder& r) {
        if (command != "own") return false;
        // Records what reached the command, so a test can also prove that nothing did.
        own_calls_.push_back(label + ":" + args.dump());
        r.resolve();
        return true;
      }};
};

TEST_F(Dispatch, RoutesPluginAndOwnCommandsAndNamesTheUnknown) {
  auto a = call("plugin:probe|echo", R"({"k":[1,2]})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(Json::parse(a.text), (Json{{"args", {{"k", {1, 2}}}}, {"label", "main"}}));

  EXPECT_TRUE(call("own", "{\"n\":1}").ok);
  EXPECT_EQ(own_calls_, std::vector<std::string>{"main:{\"n\":1}"});

  // Four ways to be unknown: a command the plugin lacks, a plugin that is not registered, a plugin
  // name without the bar, and an own command nobody handles.
  for (const std::string command :
       {"plugin:probe|nothing", "plugin:nobody|echo", "plugin:probe", "other"}) {
    auto r = call(command, "{}");
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.text, Json("Command " + command + " not found").dump()) << command;
  }
}

TEST_F(Dispatch, RefusesOtherContentAndWindowsBeforeReadingTheArguments) {
  for (CallSource source : {CallSource{"main", false}, CallSource{"other", true}}) {
    // The text is not valid JSON on purpose: if parsing came before the guard, the answer would be
    // the JSON error and not the refusal.
    auto a = call("plugin:probe|echo", "not json", source);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, Json("Command plugin:probe|echo not allowed by ACL").dump());
  }
  // Without a guard only application content passes.
  Answer a;
  // The window label plays no part without a guard; the two calls differ only in the app_content
  // flag.
  dispatch_call(nullptr, targets_, {"any", false}, "own", "{}", into(a));
  EXPECT_EQ(a.text, Json("Command own not allowed by ACL").dump());
  Answer b;
  dispatch_call(nullptr, targets_, {"any", true}, "own", "{}", into(b));
  EXPECT_TRUE(b.ok);
}

// Commands that read no argument used to run on any value: a restart on [1].
TEST_F(Dispatch, ArgumentsThatAreNotAnObjectReachNoCommand) {
  struct Case {
    std::string args;
    std::string what;
  };
  const Case cases[] = {
      {"[1]", "sequence"},        {"42", "integer `42`"},          {R"("x")", R"(string "x")"},
      {"true", "boolean `true`"}, {"1.5", "floating point `1.5`"}, {"[]", "sequence"},
  };
  // Both routes are tried, since the shape check sits before the split between plugin and own
  // commands.
  const std::string commands[] = {"plugin:probe|echo", "own"};
  for (const auto& c : cases) {
    for (const auto& command : commands) {
      auto a = call(command, c.args);
      EXPECT_FALSE(a.ok) << command << " " << c.args;
      EXPECT_EQ(a.text, Json("invalid args for command `" + command + "`: invalid type: " + c.what +
                             ", expected a map")
                            .dump())
          << c.args;
    }
  }
  EXPECT_TRUE(own_calls_.empty());
  EXPECT_TRUE(call("own", "null").ok) << "null stands for no arguments";
  EXPECT_TRUE(call("plugin:probe|echo", "null").ok);
}

TEST_F(Dispatch, ExceptionsOfCommandBodiesBecomeTheCallsError) {
  struct Case {
    std::string command;
    std::string args;
    std::string contains;
  };
  // The texts come from the JSON library, the file-system error and the dispatcher's fallback, so
  // only a part of each is compared.
  for (const auto& c : std::vector<Case>{
           {"plugin:probe|type_error", R"({"x":5})", "type must be string, but is number"},
           {"plugin:probe|type_error", "null", "cannot use at() with null"},
           {"plugin:probe|fs_error", "{}", "cannot resolve"},
           {"plugin:probe|throw_int", "{}", "command plugin:probe|throw_int failed"},
       }) {
    auto a = call(c.command, c.args);
    // The sink must run exactly once: a body that throws before answering still gets one answer.
    EXPECT_EQ(a.calls, 1) << c.command;
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(Json::parse(a.text).get<std::string>().find(c.contains), std::string::npos)
        << c.command << " " << a.text;
  }
  // The late exception makes the dispatcher reject, but the responder is already answered and
  // ignores it, so the success stands.
  auto a = call("plugin:probe|answer_then_throw", "{}");
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.ok);
}

TEST_F(Dispatch, RefusesDeepNestingBeforeParsingAndBadJson) {
  // The scan stops at level 129, the first one past the limit, so the recursion a parser might
  // need for such text never starts.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto a = call("plugin:probe|echo", deep);
  EXPECT_EQ(
      a.text,
      Json("arguments of command plugin:probe|echo are nested deeper than 128 levels").dump());
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "{\"a\":";
    return s;  // not even closed: refused by the scan alone
  }();
  EXPECT_FALSE(call("plugin:probe|echo", deep_object).ok);

  // The 256 characters lose their outermost pair in substr(1, 254), which leaves 127 arrays; the
  // object around them makes exactly 128 levels, the deepest that passes.
  const std::string at_limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(call("plugin:probe|echo", "{\"a\":" + at_limit.substr(1, 254) + "}").ok);

  EXPECT_EQ(call("plugin:probe|echo", "{\"a\":").text,
            Json("invalid JSON arguments for command plugin:probe|echo").dump());
}

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  // In the fourth case the levels open as object, array, object, array, giving 4. An escaped quote
  // does not end a string, while an escaped backslash leaves the next quote free to end it.
  // Surplus closing brackets hold the depth at 0, so "]]]][[" gives 2.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"5", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a":"[[[[{{{"})", 1},
      {R"({"a":"\"[[[","b":[]})", 2},
      {R"(["\\",[]])", 2},
      {"]]]][[", 2},  // malformed text: the parser refuses it afterwards
      {"[[[]][[[]]]]", 4},
  };
  for (const auto& [text, depth] : cases) {
    EXPECT_EQ(json_nesting_depth(text, 1000), depth) << text;
  }
  // The scan gives up at the first depth beyond stop_after, so a limit of 10 returns 11 and not a
  // million.
  EXPECT_EQ(json_nesting_depth(std::string(1000000, '['), 10), 11u);
}

}  // namespace
}  // namespace kavro::framework
