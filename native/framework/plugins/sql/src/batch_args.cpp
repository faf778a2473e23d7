/*
 * Flattens the JSON arguments of a batch into a few shared arrays, and turns the outcomes back
 * into JSON text. Query texts and text or blob values go into one byte buffer and are referred to
 * by offset and size, since the buffer may move as it grows. The statements of all writes lie one
 * after another, each with its range of values, and a list of end positions divides them into
 * writes. Reading stops at the first bad argument with an error that names its place, so a batch
 * is returned only when all of it was read.
 */
#include "batch_args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/plugins/encoding.hpp"

namespace kavro::plugins::sql {

namespace {

Error invalid(const std::string& where, const char* expected) {
  return make_error("invalid args `" + where + "` for command `batch`: expected " + expected);
}

std::string statement_at(std::size_t write, std::size_t statement) {
  return "writes[" + std::to_string(write) + "][" + std::to_string(statement) + "]";
}

// Binds as a single statement's parameter would (database.cpp): booleans as 0 and 1, integers
// past the signed range as reals, arrays and objects as their JSON text.
Batch::Value batch_value(const Json& value, std::string& bytes) {
  Batch::Value out;
  const auto text = [&](Batch::Value::Kind kind, const char* data, std::size_t size) {
    out.kind = kind;
    // Taken before the append, so it marks where this value's bytes begin.
    out.offset = bytes.size();
    out.size = size;
    bytes.append(data, size);
  };
  switch (value.type()) {
    case Json::value_t::null:
      break;
    case Json::value_t::boolean:
      out.kind = Batch::Value::kInteger;
      out.integer = value.get<bool>() ? 1 : 0;
      break;
    case Json::value_t::number_integer:
      out.kind = Batch::Value::kInteger;
      out.integer = value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // 9223372036854775807 still binds as an integer; 9223372036854775808 becomes a real, which
      // keeps only about 16 digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.kind = Batch::Value::kInteger;
        out.integer = static_cast<std::int64_t>(u);
      } else {
        out.kind = Batch::Value::kReal;
        out.real = static_cast<double>(u);
      }
      break;
    }
    case Json::value_t::number_float:
      out.kind = Batch::Value::kReal;
      out.real = value.get<double>();
      break;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      text(Batch::Value::kText, s.data(), s.size());
      break;
    }
    case Json::value_t::binary: {
      const auto& b = value.get_binary();
      text(Batch::Value::kBlob, reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    default: {
      // A local text is enough, as its bytes are copied into the buffer before it goes.
      const std::string json = to_json_text(value);
      text(Batch::Value::kText, json.data(), json.size());
    }
  }
  return out;
}

// One statement's values, appended to the batch.
Result<void> add_values(const Json* values, const std::string& where, Batch& batch) {
  // A missing key (null pointer) and a JSON null both mean no values; an object or a scalar is
  // refused.
  if (values != nullptr && !values->is_null() && !values->is_array()) {
    return invalid(where + ".values", "an array");
  }
  if (values != nullptr && values->is_array()) {
    for (const Json& value : *values) batch.values.push_back(batch_value(value, batch.bytes));
  }
  return {};
}

// is_number_integer also holds for unsigned numbers, so those are tested first and compared
// without a cast to signed. With a count of 3, index 2 is taken, while 3, -1 and 2.0 give nothing.
std::optional<std::size_t> query_index(const Json& index, std::size_t count) {
  if (index.is_number_unsigned()) {
    const auto i = index.get<std::uint64_t>();
    if (i < count) return static_cast<std::size_t>(i);
  } else if (index.is_number_integer()) {
    const auto i = index.get<std::int64_t>();
    if (i >= 0 && static_cast<std::uint64_t>(i) < count) return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// `batch` is taken by value: a caller reuses its arrays by moving them in, and on an error they
// are gone with it.
Result<Batch> batch_writes(const Json& args, Batch batch) {
  const auto found = args.is_object() ? args.find("writes") : args.end();
  // Arguments that are not an object end here too, so the later find on `args` meets an object.
  if (found == args.end() || found->is_null()) {
    return make_error("command batch missing required key writes");
  }
  const Json& writes = *found;
  if (!writes.is_array()) return invalid("writes", "an array");
  batch.clear();
  // With "queries" each distinct text comes once and a statement names it by its index: the
  // page's burst then carries its few texts once instead of with every statement.
  const auto listed = args.find("queries");
  const bool indexed = listed != args.end() && !listed->is_null();
  struct Text {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Text> texts;
  if (indexed) {
    if (!listed->is_array()) return invalid("queries", "an array of strings");
    texts.reserve(listed->size());
    for (std::size_t q = 0; q < listed->size(); ++q) {
      const Json& text = (*listed)[q];
      if (!text.is_string()) return invalid("queries[" + std::to_string(q) + "]", "a string");
      const auto& t = text.get_ref<const std::string&>();
      // Offsets are noted before each append: "ab" and "cde" become {0, 2} and {2, 3}.
      texts.push_back({batch.bytes.size(), t.size()});
      batch.bytes += t;
    }
  }
  // Without it, the page sends the same few texts over and over: each is copied once, the
  // statements found among the last texts copied.
  struct Copied {
    // Views the string inside `args`, which stays put during the call; a view into batch.bytes
    // would dangle once that grows.
    std::string_view text;
    std::size_t offset;
  };
  std::array<Copied, 8> recent{};
  std::size_t copied = 0;
  const auto text_at = [&](const std::string& text) {
    // Compares filled slots only: 3 after three copies, all 8 after ten.
    for (std::size_t i = 0; i < std::min(copied, recent.size()); ++i) {
      if (recent[i].text == text) return recent[i].offset;
    }
    const std::size_t offset = batch.bytes.size();
    batch.bytes += text;
    // The slots are used in a ring, so the ninth copied text replaces the first. A replaced text
    // that returns is copied again, which costs space but changes no result.
    recent[copied++ % recent.size()] = {text, offset};
    return offset;
  };
  batch.write_ends.reserve(writes.size());
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Json& write = writes[w];
    if (!write.is_array()) {
      return invalid("writes[" + std::to_string(w) + "]", "an array of statements");
    }
    for (std::size_t s = 0; s < write.size(); ++s) {
      const Json& statement = write[s];
      // This reference stays valid for the whole pass, because add_values grows the values and
      // bytes but not the statements.
      Batch::Statement& out = batch.statements.emplace_back();
      out.first_value = batch.values.size();
      if (indexed) {
        // [index into queries, values?]
        const std::optional<std::size_t> index =
            statement.is_array() && !statement.empty() && statement.size() <= 2
                ? query_index(statement[0], texts.size())
                : std::nullopt;
        // [0] and [0, [5]] pass; an empty array, a third element, a bare number or an index past
        // the list ends here.
        if (!index) return invalid(statement_at(w, s), "[index into queries, values]");
        const Text& text = texts[*index];
        out.query_offset = text.offset;
        out.query_size = text.size;
        auto added =
            add_values(statement.size() == 2 ? &statement[1] : nullptr, statement_at(w, s), batch);
        if (!added) return make_error(added.error());
      } else {
        const auto query = statement.is_object() ? statement.find("query") : statement.end();
        if (query == statement.end() || !query->is_string()) {
          return invalid(statement_at(w, s) + ".query", "a string");
        }
        // Only objects get this far, the check above having returned for the rest.
        const auto values = statement.find("values");
        const auto& text = query->get_ref<const std::string&>();
        out.query_offset = text_at(text);
        out.query_size = text.size();
        auto added =
            add_values(values == statement.end() ? nullptr : &*values, statement_at(w, s), batch);
        if (!added) return make_error(added.error());
      }
      // The difference gives the count: values growing from 3 to 5 make 2, and a statement without
      // values gets 0.
      out.value_count = batch.values.size() - out.first_value;
    }
    // Writes of 2, 0 and 1 statements give the ends 2, 2, 3; an empty write repeats the end before
    // it and so keeps its place in the order.
    batch.write_ends.push_back(batch.statements.size());
  }
  return batch;
}

std::string batch_answer(const std::vector<BatchOutcome>& outcomes) {
  std::string out = "[";
  const auto number = [&out](std::int64_t n) {
    // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars has room
    // for each value.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
  };
  for (const BatchOutcome& outcome : outcomes) {
    // More than the opening bracket means an entry came before; no outcomes at all give "[]".
    if (out.size() > 1) out.push_back(',');
    if (const auto* done = std::get_if<ExecuteResult>(&outcome)) {
      out += R"({"lastInsertId":)";
      number(done->last_insert_id);
      out += R"(,"rowsAffected":)";
      number(done->rows_affected);
      out.push_back('}');
    } else {
      out += R"({"error":)";
      // Adds the quotes as well as the escapes, which is why the literal above ends at the colon.
      append_json_string(out, std::get<Error>(outcome).message);
      out.push_back('}');
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace kavro::plugins::sql
