#pragma once
// Read-only connections to a database's file (a small pool, ReadPool), for
// reads that must not queue behind its writers nor behind one another: with
// the write-ahead log they read the last commit while the writing connection
// writes or checkpoints. They do not see deferred writes that are still
// queued. Reads of the watched tables (table_writes.h) stay on the writing
// connection: their copies are kept under a write count that rises before
// the write commits. A database without a file (in memory) has no other
// connection: the lease is then Acquire()'s.

#include "store/sqlite.h"

struct sqlite3;

namespace store {

// Waits only while every reader of the same database is leased.
Result<Conn> AcquireReader(Database& db);

// For Database::Close: waits for the leased readers, then closes them all.
void CloseReader(const Database& db);
// Finalises the statements kept for a connection, before it closes.
void DropCachedStatements(sqlite3* db);

}  // namespace store
