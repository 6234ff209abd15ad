#pragma once
// The four process-wide loggers. Lines to a log file go through the file's
// LineBatch (kept per thread, written in batches, in the order logged), which
// the loggers sharing server.log share; lines to anything else (the console
// streams before Init, which is what tests see) are written at once, each in
// one write() so lines of different loggers never mix.

#include <atomic>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace logging {

class LineBatch;

// A format text that remembers where it was written, for the "file.cpp:42: " part.
template <class... Args>
struct Format {
  fmt::format_string<Args...> text;
  std::source_location where;
  template <class S>
  consteval Format(const S& s, std::source_location loc = std::source_location::current()) : text(s), where(loc) {}
};

class Logger {
 public:
  Logger(std::string prefix, bool with_position, bool micros, int fd)
      : prefix_(std::move(prefix)), with_position_(with_position), micros_(micros), fd_(fd) {}

  template <class... Args>
  void Printf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
    if (fd_ < 0) return;
    write(fmt::format(f.text, std::forward<Args>(args)...), f.where);
  }

  // Writes the line, then ends the process with status 1 without any clean-up.
  template <class... Args>
  [[noreturn]] void Fatalf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
    write(fmt::format(f.text, std::forward<Args>(args)...), f.where);
    exitNow();
  }

  // -1 discards everything.
  void SetTarget(int fd);
  bool Enabled() const { return fd_ >= 0; }

 private:
  void write(std::string_view message, const std::source_location& where);
  [[noreturn]] static void exitNow();

  std::string prefix_;
  bool with_position_;
  bool micros_;
  int fd_;
  // The batch of fd_ when it is a regular file opened for appending, else null.
  std::atomic<LineBatch*> batch_{nullptr};
  std::mutex mu_;  // serialises whole lines on other outputs
};

extern Logger DebugLogger;
extern Logger InfoLogger;
extern Logger ErrorLogger;
extern Logger ModelSelectionLogger;

// Opens logs/server.log (and logs/model_selection_debug.log in debug mode) under
// the working directory and points the loggers at them. Never fails.
void Init();
void InitModelSelectionLogger();

// Writes every line logged so far to its file; for an end of the process
// that skips the usual exit.
void FlushAll();

// LOG_LEVEL trimmed and lower-cased is exactly "debug".
bool DebugMode();

// Lines without prefix or source position: the local stamp, a blank and the message, to standard error.
void PlainStderr(std::string_view message);

// A list as "[a b c]", the way the log formats print lists.
std::string List(const std::vector<std::string>& items);

}  // namespace logging
