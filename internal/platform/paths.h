#pragma once
// Where the per-user files live. The Windows layout keeps everything in
// %LOCALAPPDATA%\velnora; here LOCALAPPDATA still wins when it is set, and the
// XDG data folder stands in for it otherwise.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> Getenv(const char* name);

// LOCALAPPDATA, else XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path LocalAppDataDir();

// The per-user folder: LocalAppDataDir()/velnora.
std::filesystem::path PerUserDir();

}  // namespace platform
