#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "store/interactions.h"
#include "store/model_validator.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The whole schema as sqlite_master lists it, for comparing two starts.
std::string schemaText(store::Database& db) {
  // The helpers use EXPECT rather than ASSERT because a fatal assertion cannot return from a
  // function that returns a value; a failed lease still shows up as a test failure.
  auto c = db.Acquire();
  EXPECT_TRUE(c.has_value());
  // Rows are ordered by type, then by name, so two dumps match exactly when the same objects with
  // the same SQL exist. IFNULL turns the NULL sql of automatic indexes into an empty string.
  auto st = c->Query("SELECT type, name, IFNULL(sql, '') FROM sqlite_master ORDER BY type, name");
  EXPECT_TRUE(st.has_value());
  // Each row becomes one line: type, name and SQL separated by spaces. The loop ends when Next
  // yields false.
  std::string out;
  while (*st->Next()) out += st->Text(0) + " " + st->Text(1) + " " + st->Text(2) + "\n";
  return out;
}

std::set<std::string> names(store::Database& db, const std::string& type) {
  auto c = db.Acquire();
  // The NOT LIKE filter drops SQLite's own objects, such as sqlite_sequence and automatic indexes,
  // so the counts below cover only declared tables and indexes.
  auto st = c->Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", type);
  std::set<std::string> out;
  while (*st->Next()) out.insert(st->Text(0));
  return out;
}

std::set<std::string> columns(store::Database& db, const std::string& table) {
  auto c = db.Acquire();
  auto st = c->Query("SELECT name FROM pragma_table_info(?)", table);
  std::set<std::string> out;
  while (*st->Next()) out.insert(st->Text(0));
  return out;
}

// Members are built in declaration order, so dir exists before the three environment overrides
// read its path.
class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // LOCALAPPDATA is the base folder, so every store in these tests lives under the temporary
  // folder.
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  // With APPDATA unset, no legacy database is looked for unless a test sets APPDATA itself.
  ScopedEnv app{"APPDATA", std::nullopt};
  // A fixed key lets sealed values written by one store be read back by a later one.
  ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "test-key"};
};

TEST_F(StoreTest, FreshStartCreatesEveryTableAndIndex) {
  testing::internal::CaptureStdout();
  auto s = store::NewStore();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The provider_models table starts empty, so the validator reports zero of each.
  EXPECT_EQ(out, "[INFO] Loaded model validator from DB: 0 providers, 0 models\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velnora" / "data.db"));

  auto tables = names((*s)->DB(), "table");
  // The total is checked first, then a sample of tables by name.
  EXPECT_EQ(tables.size(), 32u);  // 29 created first, 3 learning tables after
  for (const char* t : {"users", "user_prefs", "provider_models", "ollama_family_ranking_signals",
                        "user_model_preferences", "user_behavior_patterns", "user_feedback_events"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  auto indexes = names((*s)->DB(), "index");
  // + 9 case-insensitive catalogue look-up indexes, + the router key digest index,
  // + the history's (user, time) index and the speed figures' (user, timestamp) index of timed rows
  EXPECT_EQ(indexes.size(), 31u + 5u + 3u + 9u + 1u + 2u);
  for (const char* i : {"idx_models_provider", "idx_interactions_task_type", "idx_interactions_ml_recommendation",
                        "idx_user_model_prefs", "idx_feedback_events", "idx_user_interactions_user_created",
                        "idx_user_interactions_user_timed"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
  auto users = columns((*s)->DB(), "users");
  EXPECT_TRUE(users.contains("api_key") && users.contains("api_key_expires_at"));
  EXPECT_TRUE(columns((*s)->DB(), "user_prefs").contains("cost_baseline_model_id"));
  EXPECT_TRUE(columns((*s)->DB(), "artificial_analysis_models").contains("estimation_confidence"));
  // The history table must have 56 columns; an added or missing migration changes this count.
  EXPECT_EQ(columns((*s)->DB(), "user_interactions").size(), 45u + 11u);
}

// A second start on a fully built file must not add, drop or rewrite any object.
TEST_F(StoreTest, SecondStartChangesNoSchema) {
  std::string first, second;
  {
    auto s = store::NewStore();
    ASSERT_TRUE(s.has_value());
    first = schemaText((*s)->DB());
    // The first store is closed before the second one opens the same file.
    ASSERT_TRUE((*s)->Close().has_value());
  }
  auto s = store::NewStore();
  ASSERT_TRUE(s.has_value());
  second = schemaText((*s)->DB());
  EXPECT_EQ(first, second);
}

// The shape an older installation left: tables without the columns and indexes
// later builds added, holding rows.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL, email TEXT UNIQUE NOT NULL,
  password_hash TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'active');
CREATE TABLE user_prefs (user_id TEXT PRIMARY KEY, priority TEXT, max_cost_cents REAL, latency_tolerance_ms INTEGER,
  default_model_id TEXT, disallowed_models TEXT, only_free INTEGER, only_local INTEGER, ml_weight REAL);
CREATE TABLE user_interactions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, model_id TEXT NOT NULL,
  provider TEXT, prompt_text TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, request_id TEXT UNIQUE,
  estimated_cost_cents REAL, satisfaction_rating INTEGER, session_id TEXT);
CREATE TABLE artificial_analysis_models (id INTEGER PRIMARY KEY AUTOINCREMENT, aa_id TEXT UNIQUE NOT NULL,
  name TEXT NOT NULL, slug TEXT NOT NULL, model_creator_slug TEXT, created_at TEXT NOT NULL);
CREATE TABLE provider_models (id INTEGER PRIMARY KEY AUTOINCREMENT, provider TEXT NOT NULL, model_id TEXT NOT NULL,
  owned_by TEXT, created INTEGER, scraped_at TEXT, UNIQUE (provider, model_id));
INSERT INTO users (username, email, password_hash, created_at, updated_at) VALUES ('ann', 'ann@x', 'h', 't', 't');
INSERT INTO user_prefs (user_id, priority) VALUES ('ann', 'cost');
INSERT INTO user_interactions (user_id, model_id, prompt_text, timestamp, created_at, request_id)
  VALUES ('ann', 'gpt-4o', '', 't', 't', 'req-1');
INSERT INTO artificial_analysis_models (aa_id, name, slug, created_at) VALUES ('aa1', 'Model', 'model', 't');
INSERT INTO provider_models (provider, model_id) VALUES (' OpenAI ', 'gpt-4o'), ('anthropic', 'claude-3'),
  ('openai', 'o1');
)sql";

// The old schema lacks columns and indexes that the current schema adds, and it holds one row per
// table. Migration must add what is missing without losing those rows.
TEST_F(StoreTest, OlderDatabaseIsBroughtUpToDateWithRowsIntact) {
  std::filesystem::create_directories(dir.path() / "velnora");
  // An owner-only folder keeps NewStore from printing the data-folder warning, so the only output
  // is the validator line checked below.
  std::filesystem::permissions(dir.path() / "velnora", std::filesystem::perms::owner_all);
  {
    // OpenDB opens the file without migrating it. The scope closes it before NewStore runs.
    auto db = store::OpenDB((dir.path() / "velnora" / "data.db").string()).value();
    ASSERT_TRUE(db->Acquire()->ExecScript(kOldSchema).has_value());
  }
  testing::internal::CaptureStdout();
  auto s = store::NewStore();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The three provider rows count as two providers: one of them differs from another only in
  // spacing and case.
  EXPECT_EQ(out, "[INFO] Loaded model validator from DB: 2 providers, 3 models\n");
  auto& db = (*s)->DB();

  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"users", "velnora_api_key"}, {"users", "api_key_expires_at"}, {"user_prefs", "fallback_depth"},
           {"user_prefs", "privacy_judge_prompt_template"}, {"user_prefs", "cost_baseline_model_id"},
           {"user_interactions", "time_to_first_token_ms"}, {"user_interactions", "task_type"},
           {"user_interactions", "alternatives_shown"}, {"artificial_analysis_models", "supports_functions"}}) {
    EXPECT_TRUE(columns(db, table).contains(column)) << table << "." << column;
  }
  EXPECT_TRUE(names(db, "index").contains("idx_interactions_task_type"));
  EXPECT_TRUE(names(db, "index").contains("idx_interactions_ml_cost"));

  auto c = db.Acquire();
  // prefs and history join on the username. The catalogue table holds a single row, so the cross
  // join still yields exactly one row.
  auto st = c->Query(
      "SELECT u.email, p.priority, p.fallback_depth, i.request_id, a.supports_functions "
      "FROM users u JOIN user_prefs p ON p.user_id = u.username "
      "JOIN user_interactions i ON i.user_id = u.username, artificial_analysis_models a");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->Next().value());
  EXPECT_EQ(st->Text(0), "ann@x");
  EXPECT_EQ(st->Text(1), "cost");
  EXPECT_EQ(st->Int(2), 2);  // existing rows read the added default
  EXPECT_EQ(st->Text(3), "req-1");
  // The added boolean-like column reads 0 for the row that existed before migration.
  EXPECT_EQ(st->Int(4), 0);
  // The column an older table lacked takes the migration's clause.
  auto type = c->Query("SELECT type FROM pragma_table_info('user_interactions') WHERE name = 'alternatives_shown'");
  ASSERT_TRUE(type->Next().value());
  EXPECT_EQ(type->Text(0), "INTEGER");
  // Close waits for outstanding leases, as a later test shows, so both statements and the lease
  // are dropped before the Close below.
  st = store::Stmt();
  type = store::Stmt();
  c = store::Result<store::Conn>(std::unexpected(store::Error("released")));

  std::string migrated = schemaText(db);
  ASSERT_TRUE((*s)->Close().has_value());
  auto again = store::NewStore();
  ASSERT_TRUE(again.has_value());
  // A migrated file opened again keeps exactly the schema the migration produced.
  EXPECT_EQ(schemaText((*again)->DB()), migrated);
}

TEST_F(StoreTest, CopiesTheLegacyDatabaseOnce) {
  TempDir appData;
  // Pointing APPDATA at a separate folder makes NewStore look for a legacy database there.
  ScopedEnv app2("APPDATA", appData.path().string());
  auto legacy = appData / "marvetide" / "data.db";
  std::filesystem::create_directories(legacy.parent_path());
  {
    auto db = store::OpenDB(legacy.string()).value();
    ASSERT_TRUE(db->Acquire()->ExecScript(kOldSchema).has_value());
  }
  std::string legacyBytes = testsupport::ReadFile(legacy);

  auto s = store::NewStore();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  auto newPath = dir.path() / "velnora" / "data.db";
  struct stat st{};
  ASSERT_EQ(::stat(newPath.c_str(), &st), 0);
  // The copied database is owner read/write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(legacy), legacyBytes);  // the legacy file is only read
  auto count = [&](store::Store& store) {
    auto c = store.DB().Acquire();
    auto q = c->Query("SELECT COUNT(*) FROM users");
    EXPECT_TRUE(q->Next().value());
    return q->Int(0);
  };
  // The single old user was carried over.
  EXPECT_EQ(count(**s), 1);
  ASSERT_TRUE((*s)->Close().has_value());

  // Later changes to the legacy file are never carried over again.
  {
    // A user is added to the legacy file after the copy. The count check below shows it does not
    // reach the copy.
    auto db = store::OpenDB(legacy.string()).value();
    ASSERT_TRUE(db->Acquire()->Exec("INSERT INTO users (username, email, password_hash, created_at, updated_at) "
                                    "VALUES ('bob', 'bob@x', 'h', 't', 't')")
                    .has_value());
  }
  auto again = store::NewStore();
  ASSERT_TRUE(again.has_value());
  // Because the new database already exists, the second start does not copy again.
  EXPECT_EQ(count(**again), 1);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "velnora")) {
    std::string name = e.path().filename().string();
    if (!name.ends_with("-wal") && !name.ends_with("-shm")) files.push_back(name);  // the open database's journal
  }
  // Apart from journal files, the copy leaves only the database behind.
  EXPECT_EQ(files, std::vector<std::string>{"data.db"});
}

// A directory at the legacy path passes an existence check but fails to read.
TEST_F(StoreTest, FailedLegacyCopyLeavesNoDatabase) {
  TempDir appData;
  ScopedEnv app2("APPDATA", appData.path().string());
  // A folder where the legacy file should be: it exists, but reading it fails.
  std::filesystem::create_directories(appData / "marvetide" / "data.db");

  auto s = store::NewStore();
  ASSERT_FALSE(s.has_value());
  // The read error names the legacy path and is passed up as NewStore's error.
  EXPECT_EQ(s.error().message(), "read " + (appData / "marvetide" / "data.db").string() + ": is a directory");
  // The data folder has been created, otherwise is_empty would throw. It holds no partial
  // database.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "velnora"));
}

TEST_F(StoreTest, BaseFolderFallsBackToAppDataThenXdg) {
  TempDir appData, xdg;
  // Without LOCALAPPDATA, the base folder comes from APPDATA if it is set, else from
  // XDG_DATA_HOME.
  ScopedEnv noLocal("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdgHome("XDG_DATA_HOME", xdg.path().string());
  {
    ScopedEnv app2("APPDATA", appData.path().string());
    // A legacy database under APPDATA is not copied when APPDATA is the base itself.
    std::filesystem::create_directories(appData / "marvetide" / "data.db");
    // This start succeeds although the legacy path is a directory, the very case that fails in the
    // previous test, because no copy is tried when APPDATA is itself the base.
    ASSERT_TRUE(store::NewStore().has_value());
    EXPECT_TRUE(std::filesystem::exists(appData / "velnora" / "data.db"));
  }
  // The inner scope has ended, so APPDATA is unset again and XDG_DATA_HOME is used.
  ASSERT_TRUE(store::NewStore().has_value());
  EXPECT_TRUE(std::filesystem::exists(xdg / "velnora" / "data.db"));
}

TEST_F(StoreTest, RefusesWhatItCannotUse) {
  auto velnora = dir.path() / "velnora";
  std::filesystem::create_directories(velnora);
  std::string junk(4096, 'j');
  // A full page of non-database bytes at the database path.
  testsupport::WriteFile(velnora / "data.db", junk);
  auto s = store::NewStore();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "file is not a database");
  // The refused file is left byte-for-byte as it was.
  EXPECT_EQ(testsupport::ReadFile(velnora / "data.db"), junk);

  TempDir other;
  ScopedEnv here("LOCALAPPDATA", other.path().string());
  testsupport::WriteFile(other / "velnora", "a file where the folder belongs");
  s = store::NewStore();
  ASSERT_FALSE(s.has_value());
  // A plain file where the data folder belongs makes folder creation fail, and the error names
  // that path.
  EXPECT_EQ(s.error().message(), "mkdir " + (other / "velnora").string() + ": not a directory");
}

TEST_F(StoreTest, ReadOnlyFolderFails) {
  // Root ignores permission bits, so for root the open would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  auto velnora = dir.path() / "velnora";
  std::filesystem::create_directories(velnora);
  // Mode 0500 lets the folder be read and entered but not written, so the database file cannot be
  // created.
  ASSERT_EQ(::chmod(velnora.c_str(), 0500), 0);
  auto s = store::NewStore();
  ::chmod(velnora.c_str(), 0700);
  // Write permission was restored before this check, so a failing assertion still leaves the
  // folder removable.
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "unable to open database file");
}

TEST_F(StoreTest, CloseWaitsForTheStatementInFlightAndLaterLeasesFail) {
  auto s = store::NewStore().value();
  auto lease = s->DB().Acquire();
  ASSERT_TRUE(lease.has_value());
  std::atomic<bool> closed{false};
  // Close runs on another thread because it blocks while the lease is held.
  std::thread closer([&] {
    EXPECT_TRUE(s->Close().has_value());
    closed = true;
  });
  // The lease still works: Close has not pulled the connection away.
  EXPECT_TRUE(lease->Exec("INSERT INTO interactions (user_id) VALUES ('ann')").has_value());
  // Close is still waiting for the lease.
  EXPECT_FALSE(closed.load());
  // Assigning an error result drops the Conn. That releases the lease and lets Close finish.
  lease = store::Result<store::Conn>(std::unexpected(store::Error("released")));
  closer.join();
  EXPECT_TRUE(closed.load());
  // After Close, both leasing and starting a transaction fail with the same message.
  for (auto err : {s->DB().Acquire().error(), s->DB().Begin().error()}) {
    EXPECT_EQ(err.message(), "sql: database is closed");
  }
  EXPECT_TRUE(s->Close().has_value());  // a second Close is harmless
}

TEST_F(StoreTest, FailedCommitEndsTheTransactionAndLaterWritesLand) {
  auto s = store::NewStore().value();
  store::User ann;
  ann.Username = "ann";
  ann.Email = "ann@x";
  ann.PasswordHash = "h";
  ASSERT_TRUE(store::AddUser(*s, ann).has_value());
  // This first update sets the request count to 1.
  ASSERT_TRUE(store::UpdateUserStats(*s, "ann", "m", 10, 10, 1).has_value());
  const auto path = dir.path() / "velnora" / "data.db";
  {
    // Another process (a sqlite3 shell) holds the write lock past the busy time-out.
    auto reader = store::OpenDB(path.string()).value();
    // A second handle opens a transaction and writes, so it holds the write lock on the same file.
    auto held = reader->Begin().value();
    ASSERT_TRUE(held.Exec("INSERT INTO interactions (user_id) VALUES ('other')").has_value());
    auto stats = store::UpdateUserStats(*s, "ann", "m", 10, 10, 1);
    // Both writes fail while the other handle holds the lock.
    EXPECT_FALSE(stats.has_value());
    auto deleted = store::DeleteUser(*s, "ann");
    EXPECT_FALSE(deleted.has_value());
    // Had the failed update left its transaction open, the next BEGIN would fail with SQLite's
    // message about a transaction within a transaction. Its absence shows the failed transaction
    // was ended.
    if (!deleted) EXPECT_EQ(deleted.error().message().find("within a transaction"), std::string::npos);
  }
  // Once the reader is gone, writes land and survive a reopen.
  ASSERT_TRUE(store::UpdateUserStats(*s, "ann", "m", 10, 10, 1).has_value());
  ASSERT_TRUE(s->DB().Acquire()->Exec("INSERT INTO interactions (user_id) VALUES ('ann')").has_value());
  ASSERT_TRUE(s->Close().has_value());
  auto again = store::NewStore().value();
  auto c = again->DB().Acquire();
  auto q = c->Query(
      "SELECT (SELECT request_count FROM user_stats WHERE user_id = 'ann'), (SELECT COUNT(*) FROM interactions), "
      "(SELECT COUNT(*) FROM users)");
  ASSERT_TRUE(q->Next().value());
  // Two of the three updates landed: the first, and the one after the lock was gone.
  EXPECT_EQ(q->Int(0), 2);
  // The other handle's row was never committed, so only one interactions row exists.
  EXPECT_EQ(q->Int(1), 1);
  // The refused delete left the user in place.
  EXPECT_EQ(q->Int(2), 1);
}

TEST_F(StoreTest, DatabaseFilesAreOwnerOnlyWhateverTheFolderAndUmask) {
  auto velnora = dir.path() / "velnora";
  std::filesystem::create_directories(velnora);
  // A group- and world-readable folder and a 022 umask would normally yield 0755 and 0644 modes.
  ASSERT_EQ(::chmod(velnora.c_str(), 0755), 0);
  const mode_t old = ::umask(022);
  testing::internal::CaptureStdout();
  auto s = store::NewStore();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The write-ahead log, which must not be readable by others either.
  auto tx = (*s)->DB().Begin().value();
  ASSERT_TRUE(tx.Exec("INSERT INTO interactions (user_id) VALUES ('ann')").has_value());
  struct stat journal{};
  const bool journalSeen = ::stat((velnora / "data.db-wal").c_str(), &journal) == 0;
  ASSERT_TRUE(tx.Commit().has_value());
  ::umask(old);

  struct stat st{};
  ASSERT_EQ(::stat(velnora.c_str(), &st), 0);
  // The folder is narrowed to 0700, and a warning about it is printed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(out.find("[WARN] Data folder"), std::string::npos) << out;
  ASSERT_EQ(::stat((velnora / "data.db").c_str(), &st), 0);
  // Both the database and its journal end up 0600 despite the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(journalSeen);
  EXPECT_EQ(journal.st_mode & 0777, 0600u);
}

}  // namespace
