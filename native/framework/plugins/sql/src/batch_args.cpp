#include "batch_args.hpp"

#include <string>

namespace kavro::plugins::sql {

namespace {

Error invalid(const std::string& where, const char* expected) {
  return make_error("invalid args `" + where + "` for command `batch`: expected " + expected);
}

}  // namespace

Result<std::vector<BatchWrite>> batch_writes(const Json& args) {
  if (!args.is_object() || !args.contains("writes") || args["writes"].is_null()) {
    return make_error("command batch missing required key writes");
  }
  const Json& writes = args["writes"];
  if (!writes.is_array()) return invalid("writes", "an array");
  std::vector<BatchWrite> out;
  out.reserve(writes.size());
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const std::string at = "writes[" + std::to_string(w) + "]";
    if (!writes[w].is_array()) return invalid(at, "an array of statements");
    BatchWrite& write = out.emplace_back();
    write.reserve(writes[w].size());
    for (std::size_t s = 0; s < writes[w].size(); ++s) {
      const Json& statement = writes[w][s];
      const std::string here = at + "[" + std::to_string(s) + "]";
      if (!statement.is_object() || !statement.contains("query") ||
          !statement["query"].is_string()) {
        return invalid(here + ".query", "a string");
      }
      Json values = statement.contains("values") ? statement["values"] : Json::array();
      if (!values.is_null() && !values.is_array()) return invalid(here + ".values", "an array");
      write.push_back({statement["query"].get<std::string>(), std::move(values)});
    }
  }
  return out;
}

Json batch_answer(const std::vector<BatchOutcome>& outcomes) {
  Json answer = Json::array();
  for (const BatchOutcome& outcome : outcomes) {
    if (const auto* done = std::get_if<ExecuteResult>(&outcome)) {
      answer.push_back(
          {{"rowsAffected", done->rows_affected}, {"lastInsertId", done->last_insert_id}});
    } else {
      answer.push_back({{"error", std::get<Error>(outcome).message}});
    }
  }
  return answer;
}

}  // namespace kavro::plugins::sql
