/*
 * Reads typed values out of a command's JSON arguments. Each getter looks its key up with find,
 * checks the JSON type strictly without converting, and returns either the value or an error built
 * by missing or invalid. Both error paths end in invalid_args_text, so the wording stays uniform.
 */
#include "command_args.hpp"

#include <cmath>
#include <limits>

#include "router.hpp"

namespace kavro::shell {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
      // throw while the error text is being built.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Null means the key is absent or the arguments are not an object. A key holding JSON null is
// still found, so it is reported as a wrong type, not as missing. The pointer is good only while
// the referenced arguments live.
const Json* CommandArgs::find(const std::string& key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::missing(const std::string& key) const {
  return invalid(key, "command " + command_ + " missing required key " + key);
}

Error CommandArgs::invalid(const std::string& key, const std::string& detail) const {
  return make_error(invalid_args_text(command_, key, detail));
}

Result<std::string> CommandArgs::string(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
  return v->get<std::string>();
}

Result<bool> CommandArgs::boolean(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a boolean");
  return v->get<bool>();
}

Result<std::uint32_t> CommandArgs::u32(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  // 4294967295 passes and 4294967296 is refused, before the cast could wrap it to 0.
  if (v->is_number_unsigned()) {  // what the parser makes of a non-negative whole number
    auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // This test is also true for unsigned numbers, but those have returned above. What is left is
  // signed, such as a parsed -1. A float such as 3.0 fails both tests and gets the type error
  // below.
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected u32");
}

Result<std::vector<std::string>> CommandArgs::string_list(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  // One element that is not a string fails the whole list; an empty array gives an empty list.
  for (const Json& item : *v) {
    if (!item.is_string())
      return invalid(key, "invalid type: " + describe_json_value(item) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace kavro::shell
