#pragma once
// The database shape: the creation statements run at every start, then the
// column and index migrations that bring an older file up to date. Every step
// only creates what is missing, so running it again changes nothing.

#include "store/sqlite.h"

namespace store {

// Runs every creation statement in order, then every migration step; the first
// failure stops it and is returned. Statements already run stay in effect.
Result<void> migrate(Database& db);

}  // namespace store
