/*
 * Checks the argument readers by their exact error texts and by what counts as absent. Each test
 * builds a JSON value, wraps it in CommandArgs under one command name and compares results, so a
 * change of wording in the readers shows up here.
 */
#include "kavro/framework/command_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::framework {
namespace {

const std::string kCmd = "plugin:window|show";

// Builds the expected text with the same function the readers use, so these checks pin the detail
// part and not the shared frame around it.
std::string err(const std::string& key, const std::string& detail) {
  return invalid_args_text(kCmd, key, detail);
}

TEST(CommandArgs, NamesKeyCommandAndTheWrongValue) {
  const Json args = Json::parse(
      R"({"s":5,"b":"true","n":"800","o":[1],"a":{},"list":["x",1],"u":-1,"f":1.5,"big":1e20})");
  CommandArgs a(kCmd, args);
  EXPECT_EQ(a.string("s").error(), err("s", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(a.string("gone").error(),
            err("gone", "command " + kCmd + " missing required key gone"));
  EXPECT_EQ(a.opt_boolean("b").error(),
            err("b", "invalid type: string \"true\", expected a boolean"));
  EXPECT_EQ(a.opt_integer("n", 0, 100).error(),
            err("n", "invalid type: string \"800\", expected an integer"));
  // Fails as not whole, although 1.5 lies inside 0 to 100.
  EXPECT_EQ(a.opt_integer("f", 0, 100).error(),
            err("f", "invalid value: floating point `1.5`, expected an integer from 0 to 100"));
  // 1e20 is whole but above the maximum, and the range check refuses it before any cast to a
  // 64-bit integer.
  EXPECT_EQ(a.opt_integer("big", 0, 100).error(),
            err("big", "invalid value: floating point `1e+20`, expected an integer from 0 to 100"));
  EXPECT_EQ(a.opt_object("o").error(), err("o", "invalid type: sequence, expected a map"));
  EXPECT_EQ(a.opt_array("a").error(), err("a", "invalid type: map, expected a sequence"));
  // The first item "x" passes; the error names the second, the number 1.
  EXPECT_EQ(a.string_list("list").error(),
            err("list", "invalid type: integer `1`, expected a string"));
  // A parsed -1 is stored as signed, so this takes the second branch of u32.
  EXPECT_EQ(a.u32("u").error(), err("u", "invalid value: integer `-1`, expected u32"));
}

TEST(CommandArgs, OptionalKeysMissingOrNullAreAbsent) {
  const Json args = Json::parse(R"({"s":null,"w":800.0,"t":"x","on":true,"o":{"k":1}})");
  CommandArgs a(kCmd, args);
  EXPECT_FALSE(a.opt_string("s").value().has_value());
  EXPECT_FALSE(a.opt_string("none").value().has_value());
  EXPECT_EQ(a.opt_string("t").value(), "x");
  EXPECT_EQ(a.opt_integer("w", 0, 10000).value(), 800);  // the page's 800 may arrive as 800.0
  EXPECT_EQ(a.opt_boolean("on").value(), true);
  EXPECT_EQ(*a.opt_object("o").value(), (Json{{"k", 1}}));
  EXPECT_EQ(a.opt_object("none").value(), nullptr);
}

TEST(CommandArgs, TheWholeArgumentsMustBeAnObjectOrNull) {
  EXPECT_TRUE(CommandArgs(kCmd, Json()).check_object().ok());
  EXPECT_TRUE(CommandArgs(kCmd, Json::object()).check_object().ok());
  EXPECT_EQ(CommandArgs(kCmd, Json(42)).check_object().error(),
            "invalid args for command `" + kCmd + "`: invalid type: integer `42`, expected a map");
  EXPECT_FALSE(CommandArgs(kCmd, Json::array()).check_object().ok());
  // Keys of a non-object read as missing: no exception.
  EXPECT_FALSE(CommandArgs(kCmd, Json::array({1})).string("label").ok());
  // An optional reader on a non-object succeeds with nothing, where the required one above fails.
  EXPECT_FALSE(CommandArgs(kCmd, Json("text")).opt_string("label").value().has_value());
}

TEST(CommandArgs, AHugeTextIsNamedByItsStart) {
  const Json args{{"s", std::string(10 * 1024 * 1024, 'x')}};
  const std::string e = CommandArgs(kCmd, args).opt_boolean("s").error();
  // Only the first 64 bytes of the text are quoted, so the error stays short whatever the size; 10
  // * 1024 * 1024 gives the byte count below.
  EXPECT_LT(e.size(), 300u);
  EXPECT_NE(e.find("(10485760 bytes)"), std::string::npos) << e;
}

}  // namespace
}  // namespace kavro::framework
