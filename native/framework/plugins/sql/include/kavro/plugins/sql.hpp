#pragma once
// The "sql" plugin: SQLite databases for the page.
//
// Commands (BRIDGE.md): load {db}, execute {db, query, values}, select {db, query, values},
// close {db?}. A connection string "sqlite:NAME" names the file NAME in the application
// configuration folder; names that would leave that folder are refused, and so are statements
// that would reach another database file (ATTACH, DETACH, VACUUM INTO). Configuration:
// {"preload": ["sqlite:app.db", ...]} opens those databases during initialize.
//
// Each database file has one connection. Its statements run on the async runtime, one at a time
// and in call order; the caller's thread never waits for the engine.

#include <memory>

#include "kavro/framework/plugin.hpp"

namespace kavro::plugins {

std::unique_ptr<framework::Plugin> make_sql_plugin();

}  // namespace kavro::plugins
