#pragma once
// A thin RAII layer over libsqlite3. Every statement binds its values with "?"
// parameters; no SQL text is ever built from input.
//
// The store owns exactly one connection. Callers lease it (Conn) and hold it for
// as long as they use it; a transaction (Tx) is a lease that began a transaction,
// so code inside it issues every statement through the Tx and never waits for itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

using platform::Error;
using platform::Result;

// One bindable value, for argument lists built at run time (IN (?, ?, ...)).
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// "sql: no rows in result set", coded not_found.
Error ErrNoRows();

// Statements prepared or run by any connection of this process since it started.
// Tests and benchmarks read it to prove a path issues no SQL at all.
uint64_t SQLStatementCount();

class Database;
class WalCheckpointer;

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* st, std::shared_ptr<void> lease) : db_(db), st_(st), lease_(std::move(lease)) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_), lease_(std::move(o.lease_)) { o.st_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> Bind(const Args&... args) {
    int i = 0;
    Result<void> r;
    ((r = r ? bindOne(++i, args) : r), ...);
    return r;
  }
  Result<void> BindAll(const std::vector<Value>& values);

  // Advances to the next row: true when there is one, false at the end.
  Result<bool> Next();
  // Runs a statement that returns no rows to its end.
  Result<void> Run();
  // Makes a prepared statement ready to bind and run again (one statement, many rows).
  void Reset();

  int Columns() const;
  std::string ColumnName(int i) const;
  bool IsNull(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;
  std::string Text(int i) const;
  std::optional<int64_t> OptInt(int i) const;
  std::optional<double> OptReal(int i) const;
  std::optional<std::string> OptText(int i) const;

 private:
  Result<void> bindOne(int i, std::nullptr_t);
  Result<void> bindOne(int i, int64_t v);
  Result<void> bindOne(int i, int v) { return bindOne(i, static_cast<int64_t>(v)); }
  Result<void> bindOne(int i, long long v) { return bindOne(i, static_cast<int64_t>(v)); }
  Result<void> bindOne(int i, unsigned v) { return bindOne(i, static_cast<int64_t>(v)); }
  Result<void> bindOne(int i, bool v) { return bindOne(i, static_cast<int64_t>(v ? 1 : 0)); }
  Result<void> bindOne(int i, double v);
  Result<void> bindOne(int i, std::string_view v);
  Result<void> bindOne(int i, const std::string& v) { return bindOne(i, std::string_view(v)); }
  Result<void> bindOne(int i, const char* v) { return bindOne(i, std::string_view(v)); }
  Result<void> bindOne(int i, const Value& v);
  template <class T>
  Result<void> bindOne(int i, const std::optional<T>& v) {
    return v ? bindOne(i, *v) : bindOne(i, nullptr);
  }
  Error lastError() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  // Keeps the connection leased while the statement lives, so that
  // `Acquire()->Query(...)` cannot let another caller in mid-statement.
  std::shared_ptr<void> lease_;
};

// A lease on the store's single connection. Statements prepared through it share
// the lease: the connection is free again once the Conn and all of them are gone.
class Conn {
 public:
  Conn(std::shared_ptr<void> lease, sqlite3* db) : lock_(std::move(lease)), db_(db) {}
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;

  // Prepares a statement and binds the arguments.
  template <class... Args>
  Result<Stmt> Query(std::string_view sql, const Args&... args) {
    auto st = Prepare(sql);
    if (!st) return st;
    if (auto r = st->Bind(args...); !r) return std::unexpected(r.error());
    return st;
  }

  // Runs a statement without rows; returns the number of rows it changed.
  template <class... Args>
  Result<int64_t> Exec(std::string_view sql, const Args&... args) {
    auto st = Query(sql, args...);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->Run(); !r) return std::unexpected(r.error());
    return Changes();
  }

  // Runs one or more statements with no parameters (schema text).
  Result<void> ExecScript(std::string_view sql);
  Result<Stmt> Prepare(std::string_view sql);
  int64_t Changes() const;
  int64_t LastInsertID() const;
  sqlite3* Raw() const { return db_; }

 protected:
  std::shared_ptr<void> lock_;  // released when the Conn and its statements are gone
  sqlite3* db_;
};

// A lease that began a transaction. Destroyed without Commit, it rolls back.
class Tx : public Conn {
 public:
  Tx(Conn conn, Database* owner) : Conn(std::move(conn)), owner_(owner) {}
  Tx(Tx&& o) noexcept : Conn(std::move(o)), owner_(o.owner_), done_(o.done_) { o.done_ = true; }
  ~Tx();
  Result<void> Commit();
  Result<void> Rollback();
  // Commit for a transaction that wrote a catalogue table: once the commit has
  // succeeded, the catalogue version moves on so in-memory copies rebuild.
  Result<void> CommitCatalogue();

 private:
  Database* owner_;
  bool done_ = false;
};

class DeferredBatch;

// A write whose caller need not wait for the disk: the records of an answered
// request. Queued writes run in order, together in one transaction, before the
// connection is next leased (so every reader sees them), at the latest
// `Database::kDeferredDelay` after the first of them was queued, and at Close.
class DeferredWrite {
 public:
  virtual ~DeferredWrite() = default;
  // Runs inside the shared transaction. An error means the failure ended that
  // transaction, and with it every write in it.
  virtual Result<void> Write(DeferredBatch& batch) = 0;
  // The transaction is over: committed when `lost` is null, else why not. Runs
  // on whichever thread wrote the batch, with the connection held: it must not
  // lease it.
  virtual void Finish(const Error* lost) = 0;
};

// What the writes of one batch share, so that a write costs the same however
// many came before it: the transaction, the statements (each prepared once per
// batch, whatever the number of writes that run it) and the folds.
class DeferredBatch {
 public:
  // What the writes of a batch add up rather than write each (running
  // totals): written once, after every write and before the commit.
  class Fold {
   public:
    virtual ~Fold() = default;
    virtual Result<void> Write(DeferredBatch& batch) = 0;
  };

  explicit DeferredBatch(Tx& tx) : tx_(tx) {}
  Tx& Transaction() { return tx_; }
  // The batch's statement for `sql` (a text that outlives the batch), ready to
  // bind. A write runs it to its end before the next write asks for it.
  Result<Stmt*> Statement(std::string_view sql);
  // The batch's fold of type T, made by its first user.
  template <class T>
  T& FoldOf() {
    for (auto& f : folds_) {
      if (auto* t = dynamic_cast<T*>(f.get())) return *t;
    }
    folds_.push_back(std::make_unique<T>());
    return static_cast<T&>(*folds_.back());
  }

 private:
  friend class Database;
  Result<void> writeFolds();
  // Hands the statements back to the connection before the commit.
  void releaseStatements() { statements_.clear(); }

  Tx& tx_;
  std::deque<std::pair<std::string_view, Stmt>> statements_;  // stable while the batch adds more
  std::vector<std::unique_ptr<Fold>> folds_;
};

// The database handle: one file, one connection, callers queue for it.
class Database {
 public:
  // Opens the file (created when missing). The driver's failure is returned as is.
  static Result<std::unique_ptr<Database>> Open(const std::string& path);
  ~Database();

  // Waits for the connection. Fails with "sql: database is closed" after Close.
  // Asking again on a thread that still holds a lease (a Conn, Tx or Stmt still
  // alive) would wait forever; that programming error throws std::logic_error.
  // Writes the deferred writes first, so the lease sees every one of them.
  Result<Conn> Acquire();
  // A lease that leaves the deferred writes waiting, for a hot read of tables
  // they never write (or one that may miss the newest of them).
  Result<Conn> AcquireLeavingDeferred();
  // Waits for the connection and begins a transaction ("failed to begin transaction: %w" is the caller's wrap).
  Result<Tx> Begin();
  // Write-ahead log with NORMAL sync: a commit appends to the log and waits
  // for no fsync. The log is copied back into the file by a connection and
  // thread of its own, never by this connection's commits, and its size stays
  // bounded (WalCheckpointer). The connection reads the file through a map.
  Result<void> UseWriteAheadLog();
  // Waits for any statement in flight, writes the deferred writes, then
  // closes. Later leases fail; later deferred writes finish as lost.
  Result<void> Close();

  // A commit writes every page it changed to the log once, so writes that wait
  // for each other share those pages; the delay bounds what a crash can take.
  static constexpr std::chrono::milliseconds kDeferredDelay{20};
  static constexpr std::size_t kDeferredBatch = 256;  // written at once when this many wait
  // Past this many, callers wait until the flusher has taken them.
  static constexpr std::size_t kDeferredBacklog = 4 * kDeferredBatch;
  void Defer(std::unique_ptr<DeferredWrite> w);

  // Raised by every committed write to the model catalogue tables (prices,
  // benchmark rows, provider catalogues, OpenRouter capabilities, tool-calling
  // reference, Ollama tags). Reading it needs no SQL and no lease.
  uint64_t CatalogueVersion() const { return catalogue_version_.load(std::memory_order_acquire); }
  // Versions are unique across the databases of the process, so a copy made
  // from one database never passes for current in another.
  // For catalogue writes that run outside a transaction, after they succeeded.
  void NoteCatalogueChange();
  // Unique across the databases of the process and fixed for this one, so a
  // cache kept per database never mistakes a later database at the same address for it.
  uint64_t ID() const { return id_; }

 private:
  explicit Database(sqlite3* db);
  // With mu_ held and the connection open: writes the queued writes, if any.
  void writeDeferred();
  void flushDeferred();  // the flusher thread's loop
  // Stops the flusher; later writes are refused.
  void stopDeferred();

  std::mutex mu_;  // the single connection: held by whoever has a Conn or Tx
  std::atomic<std::thread::id> owner_{};  // the thread holding mu_, to catch self-deadlock
  sqlite3* db_;
  std::atomic<uint64_t> catalogue_version_;
  const uint64_t id_;

  std::mutex deferred_mu_;  // guards the deferred state below
  std::condition_variable deferred_cv_;    // wakes the flusher
  std::condition_variable deferred_room_;  // wakes callers held back by a full queue
  std::vector<std::unique_ptr<DeferredWrite>> deferred_;
  std::chrono::steady_clock::time_point deferred_since_;
  std::atomic<bool> has_deferred_{false};  // lets a lease skip deferred_mu_ when nothing waits
  bool deferred_closed_ = false;
  std::thread flusher_;  // started by the first deferred write

  std::unique_ptr<WalCheckpointer> checkpointer_;  // set once under mu_; its hook runs under mu_
};

}  // namespace store
