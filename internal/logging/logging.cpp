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

#include "logging/line_batch.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/timeutil.h"

namespace logging {

Logger DebugLogger("DEBUG: ", true, false, -1);
Logger InfoLogger("INFO: ", true, false, STDOUT_FILENO);
Logger ErrorLogger("ERROR: ", true, false, STDERR_FILENO);
Logger ModelSelectionLogger("[MODEL-SELECT] ", false, true, -1);

namespace {

// The logs quote request bodies and user names: readable by the service's own user only.
constexpr mode_t kPrivate = 0600;

// A log left readable by an earlier version is closed to others as well.
int openAppend(const char* path, mode_t mode) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd >= 0) (void)::fchmod(fd, mode);
  return fd;
}

}  // namespace

namespace {

// Lines a thread holds for a file before it writes them all itself.
constexpr std::size_t kFileLinesPerThread = 4096;

// One batch per log file, shared by the loggers writing to it; never freed,
// as their writers outlive every logger.
LineBatch* batchFor(int fd) {
  static std::mutex mu;  // guards batches
  static std::vector<LineBatch*> batches;
  std::lock_guard lock(mu);
  for (auto* b : batches) {
    if (b->Target() == fd) return b;
  }
  batches.push_back(new LineBatch(fd, kFileLinesPerThread, LineBatch::Overflow::kWriteNow));
  return batches.back();
}

}  // namespace

void Logger::SetTarget(int fd) {
  std::lock_guard lock(mu_);
  // Lines logged before the change reach the old target first.
  if (auto* old = batch_.load()) old->Flush();
  fd_ = fd;
  struct stat st {};
  bool appends = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
  batch_.store(appends ? batchFor(fd) : nullptr);
}

void FlushAll() { LineBatch::FlushAll(); }

void Logger::write(std::string_view message, const std::source_location& where) {
  std::string line = prefix_;
  line += platform::FormatLogStamp(platform::Now(), micros_);
  line += ' ';
  if (with_position_) {
    std::string_view file = where.file_name();
    line += file.substr(file.rfind('/') + 1);
    line += ':';
    line += fmt::format_int(where.line()).c_str();
    line += ": ";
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
  // A log file gets the line through its batch: no system call and no lock
  // shared with other request threads.
  if (auto* b = batch_.load()) {
    b->Add(line);
    return;
  }
  std::lock_guard lock(mu_);
  if (fd_ >= 0) WriteAll(fd_, line);
}

void Logger::exitNow() {
  FlushAll();
  std::_Exit(1);
}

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
    WriteAll(STDERR_FILENO, fmt::format("ERROR: failed to open model selection log file: {}\n", std::strerror(errno)));
  }
  ModelSelectionLogger.SetTarget(fd);
}

void PlainStderr(std::string_view message) {
  std::string line = platform::FormatLogStamp(platform::Now()) + " " + std::string(message);
  if (line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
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
