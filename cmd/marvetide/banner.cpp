#include "banner.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "logging/logging.h"

namespace startup {

std::FILE* writeBanner(const std::vector<std::string>& args) {
  int fd = ::open("backend-debug.log", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd = "unknown";
  std::string lines = "=== Backend Starting ===\nWorking directory: " + cwd + "\nArgs: " + logging::List(args) + "\n";
  std::fputs(lines.c_str(), f);
  std::fflush(f);
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);
  return f;
}

}  // namespace startup
