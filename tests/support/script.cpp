#include "support/script.h"

#include <cstdlib>

#include "support/temp_dir.h"

namespace testsupport {

std::filesystem::path WriteScript(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path;
}

std::string PathWithFirst(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  std::string path = dir.string();
  if (old != nullptr && *old != '\0') path += std::string(":") + old;
  return path;
}

}  // namespace testsupport
