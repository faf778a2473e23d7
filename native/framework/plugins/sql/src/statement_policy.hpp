#pragma once
// What a page's statement may not do on its connection: reach another database file, move the
// engine's files out of the configuration folder, or call a function that hands native pointers
// across the SQL boundary (a page that could register a tokenizer by address could make the
// engine call any address).

struct sqlite3;

namespace kavro::plugins::sql {

// Why the engine's authorizer refuses `action` (with its two detail texts `a` and `b`), or
// nullptr when it is allowed. `stepping` is true while one of the page's statements steps: the
// engine then prepares statements of its own (a plain VACUUM attaches its copy under an empty
// name).
const char* refusal(int action, const char* a, const char* b, bool stepping);

// Switches off, on `db`, what the authorizer cannot see: the pointer-taking form of the FTS3
// tokenizer function is registered through the connection, not only called by name.
void restrict_connection(sqlite3* db);

}  // namespace kavro::plugins::sql
