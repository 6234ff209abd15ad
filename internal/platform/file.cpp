#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open {}: {}", path.string(), std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Fail("read {}: {}", path.string(), std::strerror(errno));
  return std::move(buf).str();
}

}  // namespace platform
