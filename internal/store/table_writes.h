#pragma once
// Write counters of the tables whose rows are copied into memory, raised by
// the connection itself (SQLite's update hook) so that no writer can forget to
// report a change. A copy remembers the count it was read under and is stale
// once the count has moved.

#include <cstdint>

namespace store {

// Rises with every row inserted, updated or deleted in the users table by a
// connection of this process, and with every schema change. Read it before
// reading the rows it guards: a change that lands in between then only makes
// the copy look stale.
uint64_t UsersWriteCount();

}  // namespace store
