#pragma once
// A second, read-only connection to a database's file, for reads that must not
// queue behind its writers: with the write-ahead log it reads the last commit
// while the writing connection writes or checkpoints. It does not see deferred
// writes that are still queued. A database without a file (in memory) has no
// second connection: the lease is then Acquire()'s.

#include "store/sqlite.h"

struct sqlite3;

namespace store {

// Waits only for other readers of the same database.
Result<Conn> AcquireReader(Database& db);

// For Database::Close: closes the database's reading connection, if it has one.
void CloseReader(const Database& db);
// Finalises the statements kept for a connection, before it closes.
void DropCachedStatements(sqlite3* db);

}  // namespace store
