#include "logging/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/timeutil.h"

namespace logging {

Logger DebugLogger("DEBUG: ", true, false, -1);
Logger InfoLogger("INFO: ", true, false, STDOUT_FILENO);
Logger ErrorLogger("ERROR: ", true, false, STDERR_FILENO);
Logger ModelSelectionLogger("[MODEL-SELECT] ", false, true, -1);

namespace {

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures of a logger are ignored
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The logs quote request bodies and user names: readable by the service's own user only.
constexpr mode_t kPrivate = 0600;

// A log left readable by an earlier version is closed to others as well.
int openAppend(const char* path, mode_t mode) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd >= 0) (void)::fchmod(fd, mode);
  return fd;
}

}  // namespace

void Logger::SetTarget(int fd) {
  std::lock_guard lock(mu_);
  fd_ = fd;
  struct stat st {};
  bool appends = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
  append_fd_.store(appends ? fd : -1);
}

void Logger::write(std::string_view message, const std::source_location& where) {
  std::string line = prefix_;
  line += platform::FormatLogStamp(platform::Now(), micros_);
  line += ' ';
  if (with_position_) {
    line += std::filesystem::path(where.file_name()).filename().string();
    line += fmt::format(":{}: ", where.line());
  }
  // One record per line: a CR or LF inside a logged value (a user name, a
  // reply text) is written escaped, so no caller can forge a line.
  if (message.ends_with('\n')) message.remove_suffix(1);
  for (char ch : message) {
    if (ch == '\n') {
      line += "\\n";
    } else if (ch == '\r') {
      line += "\\r";
    } else {
      line += ch;
    }
  }
  line += '\n';
  // The kernel writes each write() to a regular file opened for appending
  // whole and in its own order, so lines cannot interleave there; a lock of
  // ours would only make busy request threads queue for it.
  if (int fd = append_fd_.load(); fd >= 0) {
    writeAll(fd, line);
    return;
  }
  std::lock_guard lock(mu_);
  if (fd_ >= 0) writeAll(fd_, line);
}

void Logger::exitNow() { std::_Exit(1); }

bool DebugMode() {
  auto v = platform::Getenv("LOG_LEVEL").value_or("");
  return platform::LowerASCII(platform::TrimSpace(v)) == "debug";
}

void Init() {
  bool debug = DebugMode();
  std::error_code ec;
  std::filesystem::create_directories("logs", ec);
  int fd = openAppend("logs/server.log", kPrivate);
  if (fd >= 0) {
    DebugLogger.SetTarget(debug ? fd : -1);
    InfoLogger.SetTarget(fd);
    ErrorLogger.SetTarget(fd);
    InitModelSelectionLogger();
    InfoLogger.Printf("Model selection logger initialized successfully (debug={})", debug);
    return;
  }
  DebugLogger.SetTarget(debug ? STDOUT_FILENO : -1);
  InfoLogger.SetTarget(STDOUT_FILENO);
  ErrorLogger.SetTarget(STDERR_FILENO);
  InitModelSelectionLogger();
}

void InitModelSelectionLogger() {
  if (!DebugMode()) {
    ModelSelectionLogger.SetTarget(-1);
    return;
  }
  int fd = openAppend("logs/model_selection_debug.log", kPrivate);
  if (fd < 0) {
    writeAll(STDERR_FILENO, fmt::format("ERROR: failed to open model selection log file: {}\n", std::strerror(errno)));
  }
  ModelSelectionLogger.SetTarget(fd);
}

void PlainStderr(std::string_view message) {
  std::string line = platform::FormatLogStamp(platform::Now()) + " " + std::string(message);
  if (line.back() != '\n') line += '\n';
  writeAll(STDERR_FILENO, line);
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace logging
