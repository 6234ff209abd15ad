#pragma once
// The access log's way to standard output. Request handling only adds a line
// to its thread's batch (logging::LineBatch); the batch's own thread writes
// them, so a stdout that nobody reads (a paused terminal, a parent that reads
// late) never blocks a request or the shut-down, and no request wakes anyone.
// When a thread's lines are full further lines are dropped, and the next
// batch written says how many.

#include <cstddef>
#include <string>
#include <string_view>

#include "logging/line_batch.h"

namespace httpserver {

class AccessLog {
 public:
  // The process's log on standard output; its writer thread lives as long as the process.
  static AccessLog& Stdout();

  // Writes to `fd` from a detached thread; the object must outlive the
  // process's use of it. `capacity` lines wait per thread at most.
  AccessLog(int fd, std::size_t capacity);
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Never blocks on the output.
  void Write(std::string_view line) { lines_.Add(line); }

 private:
  logging::LineBatch lines_;
};

// A request value as it may appear in a log line: control characters (CR, LF,
// ESC ...) and DEL become escapes such as "\n" and "\x1b", and a backslash is
// doubled, so a request can neither forge lines nor drive the terminal.
std::string EscapeForLog(std::string_view value);

}  // namespace httpserver
