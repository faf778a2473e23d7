#include "statement_policy.hpp"

#include <sqlite3.h>

#include <string_view>

namespace kavro::plugins::sql {

namespace {

bool same_name(const char* name, std::string_view expected) {
  if (name == nullptr) return false;
  std::string_view given(name);
  if (given.size() != expected.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    char c = given[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// fts3_tokenizer(name) answers the address of a tokenizer module and fts3_tokenizer(name, blob)
// registers one from an address; load_extension runs native code from a file.
const char* refused_function(const char* name) {
  if (same_name(name, "fts3_tokenizer")) return "fts3_tokenizer is not allowed";
  if (same_name(name, "load_extension")) return "load_extension is not allowed";
  return nullptr;
}

// Both move where the engine keeps files to any folder the page names.
const char* refused_pragma(const char* name) {
  if (same_name(name, "temp_store_directory")) return "PRAGMA temp_store_directory is not allowed";
  if (same_name(name, "data_store_directory")) return "PRAGMA data_store_directory is not allowed";
  return nullptr;
}

}  // namespace

// Another database file is reached only through ATTACH, also by VACUUM INTO, which the engine
// runs as an ATTACH of the target while the statement steps. A plain VACUUM attaches its
// temporary copy the same way, under an empty name: that one stays allowed.
const char* refusal(int action, const char* a, const char* b, bool stepping) {
  switch (action) {
    case SQLITE_DETACH:
      return "DETACH is not allowed";
    case SQLITE_ATTACH:
      if (!stepping) return "ATTACH is not allowed";
      if (a == nullptr || a[0] != '\0') return "VACUUM INTO is not allowed";
      return nullptr;
    case SQLITE_FUNCTION:
      return refused_function(b);
    case SQLITE_PRAGMA:
      return refused_pragma(a);
    default:
      return nullptr;
  }
}

void restrict_connection(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace kavro::plugins::sql
