/*
 * Reads named arguments of one page command out of a JSON value and turns an absent key, a wrong
 * type or an out-of-range number into an error text. The required readers look keys up with find
 * and report an absent key, while the opt_ readers use present and succeed with an empty result.
 * Errors about a key pass through invalid_args_text, so they share one wording; check_object words
 * its own because it has no key to name.
 */
#include "kavro/framework/command_args.hpp"

#include <cmath>
#include <limits>

namespace kavro::framework {

std::string invalid_args_text(const std::string& command, const std::string& key,
                              const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// The limit counts bytes of kept text and the ellipsis comes on top: "abcdef" with a limit of 3
// gives "abc…", while "abc" comes back unchanged.
std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(text.substr(0, max_bytes)) + "…";
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: {
      // A long text is named by its start: the error goes back to the page and into logs.
      const auto& s = value.get_ref<const std::string&>();
      if (s.size() <= 64)
        return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
      // The cut counts bytes and can split a UTF-8 character; the replace handler turns the broken
      // tail into a replacement character where a strict dump would throw.
      return "string " +
             Json(s.substr(0, 64)).dump(-1, ' ', false, Json::error_handler_t::replace) + "… (" +
             std::to_string(s.size()) + " bytes)";
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    // Arrays and objects are named by kind alone, so their contents never swell the error text.
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Arguments that are not an object have no keys, so each lookup on them ends as missing. The
// pointer refers into args_ and is good only as long as that value is.
const Json* CommandArgs::find(const std::string& key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Folds an explicit null into absence, which is what separates the optional readers from the
// required ones.
const Json* CommandArgs::present(const std::string& key) const {
  const Json* v = find(key);
  return (v && !v->is_null()) ? v : nullptr;
}

Error CommandArgs::invalid(const std::string& key, const std::string& detail) const {
  return make_error(invalid_args_text(command_, key, detail));
}

Error CommandArgs::missing(const std::string& key) const {
  return invalid(key, "command " + command_ + " missing required key " + key);
}

Error CommandArgs::wrong_type(const std::string& key, const Json& value,
                              const char* expected) const {
  return invalid(key, "invalid type: " + describe_json_value(value) + ", expected " + expected);
}

// Null passes because it stands for a call without arguments; the readers then see each key as
// missing.
Result<void> CommandArgs::check_object() const {
  if (args_.is_object() || args_.is_null()) return {};
  return make_error("invalid args for command `" + command_ +
                    "`: invalid type: " + describe_json_value(args_) + ", expected a map");
}

Result<std::string> CommandArgs::string(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  // A null under a required key is present but of the wrong type, so it reads "invalid type: null,
  // expected a string".
  if (!v->is_string()) return wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

Result<bool> CommandArgs::boolean(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

Result<std::uint32_t> CommandArgs::u32(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  // is_number_integer is also true for unsigned values, so this test has to come first. Parsed
  // non-negative integers land here, and reading them as 64-bit unsigned keeps values beyond the
  // signed range from wrapping.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // Signed storage holds parsed negatives such as -1, which are refused, and small positives built
  // in C++ from an int, which pass.
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // Floating-point numbers end here too, even 5.0; only opt_integer accepts whole floats.
  return wrong_type(key, *v, "u32");
}

Result<std::vector<std::string>> CommandArgs::string_list(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return wrong_type(key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    // The first item that is no string fails the whole list, and the error names the list's key,
    // not the item's position.
    if (!item.is_string()) return wrong_type(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Success with an empty optional means absent; a present value of the wrong type is still an
// error, so callers must check both levels.
Result<std::optional<std::string>> CommandArgs::opt_string(const std::string& key) const {
  const Json* v = present(key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> CommandArgs::opt_boolean(const std::string& key) const {
  const Json* v = present(key);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<std::int64_t>> CommandArgs::opt_integer(const std::string& key,
                                                             std::int64_t min,
                                                             std::int64_t max) const {
  const Json* v = present(key);
  if (!v) return std::optional<std::int64_t>();
  if (!v->is_number()) return wrong_type(key, *v, "an integer");
  const double d = v->get<double>();
  // A float passes when it is whole and in range: 800.0 equals its floor, 1.5 does not.
  if (!std::isfinite(d) || std::floor(d) != d || d < static_cast<double>(min) ||
      d > static_cast<double>(max)) {
    return invalid(key, "invalid value: " + describe_json_value(*v) +
                            ", expected an integer from " + std::to_string(min) + " to " +
                            std::to_string(max));
  }
  // Stored integers are read again from the JSON value, because a double holds each integer
  // exactly only up to 2^53.
  if (v->is_number_integer()) return std::optional<std::int64_t>(v->get<std::int64_t>());
  return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
}

Result<std::optional<double>> CommandArgs::opt_number(const std::string& key) const {
  const Json* v = present(key);
  if (!v) return std::optional<double>();
  if (!v->is_number()) return wrong_type(key, *v, "a number");
  return std::optional<double>(v->get<double>());
}

// Absence is a success holding a null pointer, so check the pointer as well as the result. A
// non-null one refers into args_ and is not a copy.
Result<const Json*> CommandArgs::opt_object(const std::string& key) const {
  const Json* v = present(key);
  if (!v) return static_cast<const Json*>(nullptr);
  if (!v->is_object()) return wrong_type(key, *v, "a map");
  return v;
}

Result<const Json*> CommandArgs::opt_array(const std::string& key) const {
  const Json* v = present(key);
  if (!v) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return wrong_type(key, *v, "a sequence");
  return v;
}

}  // namespace kavro::framework
