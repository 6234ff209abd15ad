#pragma once
// Backup and rollback of the four catalogue tables that a cloud catalogue update
// changes: `BackupModelsTable` copies them into `<table>_backup`, the update writes,
// and on failure `RollbackModelsTable` puts the copies back; `CleanupBackup` drops them.

#include <array>
#include <mutex>
#include <string_view>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// The tables the backup covers, in order.
inline constexpr std::array<std::string_view, 4> modelUpdateTables = {
    "artificial_analysis_models", "models", "available_models", "provider_models"};

// Held for one whole catalogue replacement (backup, the caller's writes, rollback or
// cleanup). The backup tables are shared by name, so two replacements at once would
// back up or restore each other's half-written state; holding this makes the second
// wait until the first has finished.
class ModelsTableReplacement {
 public:
  ModelsTableReplacement();
  ModelsTableReplacement(const ModelsTableReplacement&) = delete;
  ModelsTableReplacement& operator=(const ModelsTableReplacement&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

platform::Result<void> BackupModelsTable(Store& s, const ModelsTableReplacement& held);
// Restores the four tables from their copies in one transaction (rows and ids); the copies stay.
platform::Result<void> RollbackModelsTable(Store& s, const ModelsTableReplacement& held);
// Drops the copies; problems are only logged.
void CleanupBackup(Store& s, const ModelsTableReplacement& held);

}  // namespace store
