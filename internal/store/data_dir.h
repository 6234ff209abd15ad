#pragma once
// Where the persistence files live: the per-user folder of
// platform::LocalAppDataDir() (LOCALAPPDATA, else APPDATA, else the XDG data
// folder; relative values ignored), then velnora. An APPDATA/marvetide folder
// may hold files of an older installation that are carried over once.

#include <filesystem>
#include <optional>

namespace store {

// LocalAppDataDir()/velnora: data.db, enc_key.dat and the backups folder.
std::filesystem::path DataDir();

// APPDATA/marvetide, only when APPDATA is set.
std::optional<std::filesystem::path> legacyDataDir();

}  // namespace store
