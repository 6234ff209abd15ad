#pragma once
// Where the per-user files live. The Windows layout keeps everything in
// %LOCALAPPDATA%\velnora; here LOCALAPPDATA (else APPDATA) still wins when it
// is set, and the XDG data folder stands in for it otherwise. The desktop shell
// and the backend both call this, so that the port file, the logs and the
// database land in one folder whatever the environment holds.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> Getenv(const char* name);

// The first absolute one of LOCALAPPDATA, APPDATA, XDG_DATA_HOME and
// $HOME/.local/share (HOME from the user database when unset); empty when
// there is none.
std::filesystem::path LocalAppDataDir();

// The per-user folder: LocalAppDataDir()/velnora; empty when that is empty.
std::filesystem::path PerUserDir();

}  // namespace platform
