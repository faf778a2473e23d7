#pragma once
// Typed reading of a page call's argument object. Every error carries the invalid-arguments text of
// the command router ("invalid args `<key>` for command `<command>`: <detail>"), so a page sees the
// same kind of message whichever side answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/json.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::framework {

// "invalid args `<key>` for command `<command>`: <detail>".
std::string invalid_args_text(const std::string& command, const std::string& key,
                              const std::string& detail);

// How a JSON value is named in a decoding error ("string \"1\"", "integer `-1`", "null", ...).
std::string describe_json_value(const Json& value);

// The page's text as an error repeats it: at most `max_bytes` of it, then "…" when cut.
std::string excerpt(std::string_view text, std::size_t max_bytes = 200);

class CommandArgs {
 public:
  // `args` must outlive this reader.
  CommandArgs(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  // The arguments as a whole: an object, or null for none (read as an empty object).
  Result<void> check_object() const;

  // Required keys: missing, null or of another type is an error.
  Result<std::string> string(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  Result<std::uint32_t> u32(const std::string& key) const;
  Result<std::vector<std::string>> string_list(const std::string& key) const;

  // Optional keys: missing or null gives nullopt, another type is an error.
  Result<std::optional<std::string>> opt_string(const std::string& key) const;
  Result<std::optional<bool>> opt_boolean(const std::string& key) const;
  // A whole number in [min, max] (a float with no fraction counts, as the page's numbers are).
  Result<std::optional<std::int64_t>> opt_integer(const std::string& key, std::int64_t min,
                                                  std::int64_t max) const;
  Result<std::optional<double>> opt_number(const std::string& key) const;
  // An object value (nullptr when missing or null).
  Result<const Json*> opt_object(const std::string& key) const;
  // An array value (nullptr when missing or null).
  Result<const Json*> opt_array(const std::string& key) const;

  // The raw value of `key`, or nullptr when the arguments hold no such key.
  const Json* find(const std::string& key) const;
  const std::string& command() const { return command_; }

  // An error naming `key` with `detail`.
  Error invalid(const std::string& key, const std::string& detail) const;

 private:
  Error missing(const std::string& key) const;
  Error wrong_type(const std::string& key, const Json& value, const char* expected) const;
  const Json* present(const std::string& key) const;  // nullptr for missing and null

  std::string command_;
  const Json& args_;
};

}  // namespace kavro::framework
