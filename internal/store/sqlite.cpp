#include "store/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/loop_check.h"
#include "store/reader.h"
#include "store/table_writes.h"
#include "store/wal_checkpoint.h"

namespace store {

Error ErrNoRows() { return platform::NotFound("sql: no rows in result set"); }

namespace {
constexpr int kBusyTimeoutMs = 5000;

// A repeated unique value is told apart, so callers can answer "already in use"
// rather than a failure of the database.
Error sqliteError(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  const bool repeated = extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY;
  return Error(msg ? msg : sqlite3_errstr(rc), repeated ? std::string(platform::code::kConflict) : std::string());
}

// Parsing a statement costs more than running most of ours, and a request runs
// the same few texts every time, so finished statements are kept per connection
// and handed out again for the same text. Only row statements and transaction
// control are kept; any other text (schema changes, pragmas) empties the
// connection's cache first, so a statement never outlives the schema it was
// prepared for. Every use happens under the connection's lease; the map itself
// is shared by the process's connections.
constexpr size_t kMaxIdleStatements = 256;

bool startsWithWord(std::string_view sql, std::string_view word) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  if (sql.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
  }
  return sql.size() - i == word.size() || !std::isalnum(static_cast<unsigned char>(sql[i + word.size()]));
}

bool cacheable(std::string_view sql) {
  for (std::string_view w : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH", "BEGIN", "COMMIT",
                             "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    if (startsWithWord(sql, w)) return true;
  }
  return false;
}

// Transaction control of one statement, which runs through the cache too.
bool transactionControl(std::string_view sql) {
  if (sql.find(';') != std::string_view::npos) return false;
  for (std::string_view w : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    if (startsWithWord(sql, w)) return true;
  }
  return false;
}

constexpr const char* kWatchedTables[] = {"users", "user_api_keys", "user_prefs", "models",
                                           "artificial_analysis_models"};
static_assert(std::size(kWatchedTables) == static_cast<size_t>(WatchedTable::kCount));
std::atomic<uint64_t> table_writes[std::size(kWatchedTables)];

std::atomic<uint64_t>* watchedCounter(const char* table) {
  if (table == nullptr) return nullptr;
  for (size_t i = 0; i < std::size(kWatchedTables); ++i) {
    if (std::strcmp(table, kWatchedTables[i]) == 0) return &table_writes[i];
  }
  return nullptr;
}

// Every row write of the connection passes here.
void noteRowWrite(void*, int, const char*, const char* table, sqlite3_int64) {
  if (auto* counter = watchedCounter(table)) counter->fetch_add(1, std::memory_order_acq_rel);
}

void noteAllTablesChanged() {
  for (auto& w : table_writes) w.fetch_add(1, std::memory_order_acq_rel);
}

// A DELETE without WHERE empties a table in one go, past the hook above
// (SQLite's truncate shortcut), so every finished DELETE counts as a write to
// every watched table: they are rare and never on the request path.
void noteFinishedStatement(sqlite3_stmt* st) {
  if (sqlite3_stmt_readonly(st)) return;
  const char* text = sqlite3_sql(st);
  if (text != nullptr && startsWithWord(text, "DELETE")) noteAllTablesChanged();
}

std::mutex caches_mu;
std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> caches;

sqlite3_stmt* takeCached(sqlite3* db, std::string_view sql) {
  std::lock_guard lock(caches_mu);
  auto c = caches.find(db);
  if (c == caches.end()) return nullptr;
  auto it = c->second.find(std::string(sql));
  if (it == c->second.end()) return nullptr;
  sqlite3_stmt* st = it->second;
  c->second.erase(it);
  return st;
}

void releaseStatement(sqlite3* db, sqlite3_stmt* st) {
  const char* text = sqlite3_sql(st);
  if (db && text && cacheable(text)) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    std::lock_guard lock(caches_mu);
    auto& idle = caches[db];
    if (idle.size() < kMaxIdleStatements) {
      idle.emplace(text, st);
      return;
    }
  }
  sqlite3_finalize(st);
}

void dropCache(sqlite3* db) {
  // Only schema changes and pragmas come here: the rows read before may mean something else now.
  noteAllTablesChanged();
  std::lock_guard lock(caches_mu);
  auto c = caches.find(db);
  if (c == caches.end()) return;
  for (auto& [sql, st] : c->second) sqlite3_finalize(st);
  caches.erase(c);
}
}  // namespace

void DropCachedStatements(sqlite3* db) { dropCache(db); }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) releaseStatement(db_, st_);
    db_ = o.db_;
    st_ = o.st_;
    lease_ = std::move(o.lease_);
    o.st_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) releaseStatement(db_, st_);
}

Error Stmt::lastError() const { return sqliteError(db_, SQLITE_ERROR); }

Result<void> Stmt::bindOne(int i, std::nullptr_t) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) return std::unexpected(lastError());
  return {};
}
Result<void> Stmt::bindOne(int i, int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) return std::unexpected(lastError());
  return {};
}
Result<void> Stmt::bindOne(int i, double v) {
  if (sqlite3_bind_double(st_, i, v) != SQLITE_OK) return std::unexpected(lastError());
  return {};
}
Result<void> Stmt::bindOne(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(lastError());
  }
  return {};
}
Result<void> Stmt::bindOne(int i, const Value& v) {
  return std::visit([&](const auto& x) { return bindOne(i, x); }, v);
}

Result<void> Stmt::BindAll(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto r = bindOne(static_cast<int>(i + 1), values[i]); !r) return r;
  }
  return {};
}

Result<bool> Stmt::Next() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    noteFinishedStatement(st_);
    return false;
  }
  return std::unexpected(sqliteError(db_, rc));
}

Result<void> Stmt::Run() {
  for (;;) {
    auto r = Next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Stmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Stmt::Columns() const { return sqlite3_column_count(st_); }
std::string Stmt::ColumnName(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}
bool Stmt::IsNull(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
int64_t Stmt::Int(int i) const { return sqlite3_column_int64(st_, i); }
double Stmt::Real(int i) const { return sqlite3_column_double(st_, i); }
std::string Stmt::Text(int i) const {
  const unsigned char* t = sqlite3_column_text(st_, i);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}
std::optional<int64_t> Stmt::OptInt(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}
std::optional<double> Stmt::OptReal(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Real(i);
}
std::optional<std::string> Stmt::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

namespace {
std::atomic<uint64_t> statement_count{0};
}  // namespace

uint64_t SQLStatementCount() { return statement_count.load(std::memory_order_relaxed); }

uint64_t TableWriteCount(WatchedTable t) { return table_writes[static_cast<size_t>(t)].load(std::memory_order_acquire); }

namespace {
std::atomic<uint64_t> last_catalogue_version{0};
uint64_t nextCatalogueVersion() { return last_catalogue_version.fetch_add(1, std::memory_order_acq_rel) + 1; }
}  // namespace

Database::Database(sqlite3* db) : db_(db), catalogue_version_(nextCatalogueVersion()), id_(catalogue_version_.load()) {}

void Database::NoteCatalogueChange() { catalogue_version_.store(nextCatalogueVersion(), std::memory_order_release); }

namespace {

// A statement for the text, from the connection's cache when it holds one.
Result<sqlite3_stmt*> prepareStatement(sqlite3* db, std::string_view sql) {
  if (!cacheable(sql)) {
    dropCache(db);
  } else if (sqlite3_stmt* cached = takeCached(db, sql)) {
    return cached;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(db, rc));
  return st;
}

}  // namespace

Result<Stmt> Conn::Prepare(std::string_view sql) {
  statement_count.fetch_add(1, std::memory_order_relaxed);
  auto st = prepareStatement(db_, sql);
  if (!st) return std::unexpected(st.error());
  return Stmt(db_, *st, lock_);
}

Result<void> Conn::ExecScript(std::string_view sql) {
  statement_count.fetch_add(1, std::memory_order_relaxed);
  if (transactionControl(sql)) {
    auto st = prepareStatement(db_, sql);
    if (!st) return std::unexpected(st.error());
    return Stmt(db_, *st, lock_).Run();
  }
  dropCache(db_);
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e(err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

int64_t Conn::Changes() const { return sqlite3_changes64(db_); }
int64_t Conn::LastInsertID() const { return sqlite3_last_insert_rowid(db_); }

Tx::~Tx() {
  if (!done_ && db_) (void)Rollback();
}

// A COMMIT that fails (another process holds a read lock past the busy time-out)
// leaves SQLite inside the transaction; rolling back ends it, so the connection
// is usable again and the caller's failure is the whole truth.
Result<void> Tx::Commit() {
  done_ = true;
  auto r = ExecScript("COMMIT");
  if (!r && !sqlite3_get_autocommit(db_)) (void)ExecScript("ROLLBACK");
  return r;
}

Result<void> Tx::CommitCatalogue() {
  auto r = Commit();
  if (r && owner_) owner_->NoteCatalogueChange();
  return r;
}

Result<void> Tx::Rollback() {
  done_ = true;
  return ExecScript("ROLLBACK");
}

Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // One connection shared by many threads, serialised by our own mutex.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db, rc);
    sqlite3_close(db);
    return std::unexpected(e);
  }
  // Another process reading the file (the desktop shell, a backup) holds its lock
  // briefly; a write waits for it instead of failing at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_update_hook(db, noteRowWrite, nullptr);
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() { (void)Close(); }

namespace {
// The log file is cut back to this size whenever the log restarts.
constexpr int64_t kLogSizeLimitBytes = 16 << 20;
// An answer touches the newest pages of a dozen indexes and one page of the
// request ids' index anywhere in the history. Read through a map of the file
// they cost no system call and no copy: with SQLite's small page cache a
// large history otherwise read them back from the file on every answer.
// The map is file-backed memory the kernel may reclaim; past its size the
// file is read as before.
constexpr int64_t kMapBytes = 256 << 20;
}  // namespace

Result<void> Database::UseWriteAheadLog() {
  auto c = AcquireLeavingDeferred();
  if (!c) return std::unexpected(c.error());
  if (auto r = c->ExecScript(fmt::format("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                         "PRAGMA journal_size_limit={}; PRAGMA mmap_size={};",
                                         kLogSizeLimitBytes, kMapBytes));
      !r) {
    return r;
  }
  if (checkpointer_) return {};
  const char* path = sqlite3_db_filename(db_, "main");
  if (path == nullptr || *path == '\0') return {};  // a database in memory has no log to copy
  auto cp = WalCheckpointer::Open(path);
  if (!cp) return std::unexpected(cp.error());
  checkpointer_ = std::move(*cp);
  // The hook replaces SQLite's own checkpoint at commit.
  sqlite3_wal_hook(
      db_,
      [](void* cp, sqlite3*, const char*, int pages) {
        static_cast<WalCheckpointer*>(cp)->LogGrew(pages);
        return SQLITE_OK;
      },
      checkpointer_.get());
  return {};
}

Result<Conn> Database::AcquireLeavingDeferred() {
  platform::NoteBlocking("database");
  if (owner_.load() == std::this_thread::get_id()) {
    throw std::logic_error("database connection requested by the thread that already holds it");
  }
  mu_.lock();
  owner_.store(std::this_thread::get_id());
  std::shared_ptr<void> lease(this, [](Database* d) {
    d->owner_.store(std::thread::id{});
    d->mu_.unlock();
  });
  if (!db_) return std::unexpected(Error("sql: database is closed"));
  return Conn(std::move(lease), db_);
}

Result<Conn> Database::Acquire() {
  auto c = AcquireLeavingDeferred();
  if (c) writeDeferred();
  return c;
}

Result<Tx> Database::Begin() {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  if (auto r = c->ExecScript("BEGIN"); !r) return std::unexpected(r.error());
  return Tx(std::move(*c), this);
}

Result<void> Database::Close() {
  if (owner_.load() == std::this_thread::get_id()) {
    throw std::logic_error("database closed by the thread that holds its connection");
  }
  CloseReader(*this);
  stopDeferred();
  std::lock_guard lock(mu_);
  if (!db_) return {};
  owner_.store(std::this_thread::get_id());
  writeDeferred();
  owner_.store(std::thread::id{});
  // The writer closes last, so that it copies what is left of the log into
  // the file and removes the log.
  sqlite3_wal_hook(db_, nullptr, nullptr);
  checkpointer_.reset();
  dropCache(db_);
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(db_, rc));
  db_ = nullptr;
  return {};
}

}  // namespace store
