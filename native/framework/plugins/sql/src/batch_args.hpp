#pragma once
// The arguments and the answer of the batch command.

#include <string>
#include <vector>

#include "database.hpp"

namespace kavro::plugins::sql {

// "writes": an array of writes, each an array of {query: string, values?: array}; or, with
// "queries" (an array of the batch's distinct texts), each an array of [query index, values?].
// Filled into `batch`'s arrays, emptied first: a caller may pass those of an earlier batch to
// reuse them.
Result<Batch> batch_writes(const Json& args, Batch batch = {});

// The answer's JSON text, one entry a write, in order: {rowsAffected, lastInsertId}, or {error}
// for a write undone.
std::string batch_answer(const std::vector<BatchOutcome>& outcomes);

}  // namespace kavro::plugins::sql
