#pragma once
// The arguments and the answer of the batch command.

#include <vector>

#include "database.hpp"

namespace kavro::plugins::sql {

// "writes": an array of writes, each an array of {query: string, values?: array}.
Result<std::vector<BatchWrite>> batch_writes(const Json& args);

// One entry a write, in order: {rowsAffected, lastInsertId}, or {error} for a write undone.
Json batch_answer(const std::vector<BatchOutcome>& outcomes);

}  // namespace kavro::plugins::sql
