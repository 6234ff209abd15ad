#include "store/catalogue_backup.h"

#include "logging/logging.h"

namespace store {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

namespace {
std::mutex replacement_mu;  // guards the *_backup tables for the length of one whole replacement
}  // namespace

ModelsTableReplacement::ModelsTableReplacement() : lock_(replacement_mu) {}

// Table names below come from the fixed list above, never from input.
Result<void> BackupModelsTable(Store& s, const ModelsTableReplacement&) {
  logging::InfoLogger.Printf("Creating backup of model update tables...");
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin transaction");
  for (auto table : modelUpdateTables) {
    if (auto r = tx->Exec(fmt::format("DROP TABLE IF EXISTS {}_backup", table)); !r) {
      return FailWrap(r.error(), fmt::format("failed to drop existing backup for {}", table));
    }
    if (auto r = tx->Exec(fmt::format("CREATE TABLE {0}_backup AS SELECT * FROM {0}", table)); !r) {
      return FailWrap(r.error(), fmt::format("failed to create backup table for {}", table));
    }
  }
  if (auto r = tx->Commit(); !r) {
    (void)tx->Rollback();
    return FailWrap(r.error(), "failed to commit backup");
  }
  logging::InfoLogger.Printf("Backup created successfully for {} tables", modelUpdateTables.size());
  return {};
}

Result<void> RollbackModelsTable(Store& s, const ModelsTableReplacement&) {
  logging::InfoLogger.Printf("Rolling back model update tables to backup...");
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin rollback transaction");
  for (auto table : modelUpdateTables) {
    std::string backup = fmt::format("{}_backup", table);
    auto st = tx->Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", backup);
    auto row = st ? st->Next() : Result<bool>(std::unexpected(st.error()));
    if (!row || !*row || st->Int(0) == 0) return Fail("backup table {} does not exist, cannot rollback", backup);
    st = Result<Stmt>(Stmt());  // finish the read before writing
    if (auto r = tx->Exec(fmt::format("DELETE FROM {}", table)); !r) {
      return FailWrap(r.error(), fmt::format("failed to clear current table {}", table));
    }
    if (auto r = tx->Exec(fmt::format("INSERT INTO {0} SELECT * FROM {0}_backup", table)); !r) {
      return FailWrap(r.error(), fmt::format("failed to restore table {} from backup", table));
    }
  }
  if (auto r = tx->CommitCatalogue(); !r) {
    (void)tx->Rollback();
    return FailWrap(r.error(), "failed to commit rollback");
  }
  logging::InfoLogger.Printf("Rollback completed successfully for {} tables", modelUpdateTables.size());
  return {};
}

void CleanupBackup(Store& s, const ModelsTableReplacement&) {
  logging::InfoLogger.Printf("Cleaning up backup table...");
  auto c = s.DB().Acquire();
  for (auto table : modelUpdateTables) {
    auto r = c ? c->Exec(fmt::format("DROP TABLE IF EXISTS {}_backup", table)) : Result<int64_t>(Fail(c.error()));
    if (!r) {
      logging::ErrorLogger.Printf("Warning: Failed to cleanup backup table for {}: {}", table, r.error());
      return;
    }
  }
  logging::InfoLogger.Printf("Backup cleanup completed");
}

}  // namespace store
