#pragma once
// Decoding of a command's named arguments from the page's JSON object. Errors carry the framework's
// invalid-arguments text, which names the key and the command and ends with the decoding error.

#include <cstdint>
#include <string>
#include <vector>

#include "kavro/framework/json.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::shell {

class CommandArgs {
 public:
  CommandArgs(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  Result<std::string> string(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  Result<std::uint32_t> u32(const std::string& key) const;
  Result<std::vector<std::string>> string_list(const std::string& key) const;

 private:
  const Json* find(const std::string& key) const;
  Error missing(const std::string& key) const;
  Error invalid(const std::string& key, const std::string& detail) const;

  std::string command_;
  const Json& args_;
};

// How a JSON value is named in a decoding error ("string \"1\"", "integer `-1`", "null", ...).
std::string describe_json_value(const Json& value);

}  // namespace kavro::shell
