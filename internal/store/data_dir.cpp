#include "store/data_dir.h"

#include "platform/paths.h"

namespace store {

std::filesystem::path baseDir() {
  if (auto v = platform::Getenv("LOCALAPPDATA")) return *v;
  if (auto v = platform::Getenv("APPDATA")) return *v;
  return platform::LocalAppDataDir();
}

std::filesystem::path DataDir() { return baseDir() / "velnora"; }

std::optional<std::filesystem::path> legacyDataDir() {
  if (auto v = platform::Getenv("APPDATA")) return std::filesystem::path(*v) / "marvetide";
  return std::nullopt;
}

}  // namespace store
