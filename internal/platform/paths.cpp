#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// A relative value would be resolved against each program's own working
// folder (the shell's and the backend's differ), so it is ignored, as the XDG
// base-directory rules ask.
std::optional<std::filesystem::path> absoluteEnv(const char* name) {
  auto v = Getenv(name);
  if (!v || !std::filesystem::path(*v).is_absolute()) return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> homeDir() {
  if (auto home = absoluteEnv("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::filesystem::path dir(found->pw_dir ? found->pw_dir : "");
  if (!dir.is_absolute()) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<std::string> Getenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path LocalAppDataDir() {
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME"}) {
    if (auto v = absoluteEnv(name)) return *v;
  }
  if (auto home = homeDir()) return *home / ".local" / "share";
  return {};
}

std::filesystem::path PerUserDir() {
  auto base = LocalAppDataDir();
  return base.empty() ? base : base / "velnora";
}

}  // namespace platform
