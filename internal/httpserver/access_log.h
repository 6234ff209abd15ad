#pragma once
// The access log's way to standard output. Request handling only queues a line;
// one thread writes them, so a stdout that nobody reads (a paused terminal, a
// parent that reads late) never blocks a request or the shut-down. When the
// queue is full lines are dropped, and the next line written says how many.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace httpserver {

class AccessLog {
 public:
  // The process's log on standard output; its writer thread lives as long as the process.
  static AccessLog& Stdout();

  // Writes to `fd` from a detached thread; the object must outlive the process's use of it.
  AccessLog(int fd, std::size_t capacity);
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Never blocks on the output.
  void Write(std::string line);

 private:
  void drain();

  const int fd_;
  const std::size_t capacity_;
  std::mutex mu_;  // guards the two below
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
};

// A request value as it may appear in a log line: control characters (CR, LF,
// ESC ...) and DEL become escapes such as "\n" and "\x1b", and a backslash is
// doubled, so a request can neither forge lines nor drive the terminal.
std::string EscapeForLog(std::string_view value);

}  // namespace httpserver
