#pragma once
// Where the persistence files live: the base folder is LOCALAPPDATA, else
// APPDATA, else the XDG data folder (so a Linux session without the Windows
// variables still has a home for its data), and the data folder is
// base/velnora. An APPDATA/marvetide folder may hold files of an older
// installation that are carried over once.

#include <filesystem>
#include <optional>

namespace store {

std::filesystem::path baseDir();

// baseDir()/velnora: data.db, enc_key.dat and the backups folder.
std::filesystem::path DataDir();

// APPDATA/marvetide, only when APPDATA is set.
std::optional<std::filesystem::path> legacyDataDir();

}  // namespace store
