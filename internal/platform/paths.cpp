#include "platform/paths.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> Getenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path LocalAppDataDir() {
  if (auto v = Getenv("LOCALAPPDATA")) return *v;
  if (auto v = Getenv("XDG_DATA_HOME")) return *v;
  if (auto home = Getenv("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::filesystem::path(".");
}

std::filesystem::path PerUserDir() { return LocalAppDataDir() / "velnora"; }

}  // namespace platform
