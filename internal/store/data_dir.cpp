#include "store/data_dir.h"

#include "platform/paths.h"

namespace store {

// The desktop shell takes the same folder by the same rule: the port file it
// reads and the database must sit side by side.
std::filesystem::path DataDir() { return platform::LocalAppDataDir() / "velnora"; }

std::optional<std::filesystem::path> legacyDataDir() {
  if (auto v = platform::Getenv("APPDATA")) return std::filesystem::path(*v) / "marvetide";
  return std::nullopt;
}

}  // namespace store
