/*
 * Ties the access log to a line batch that drops lines when a thread's batch is full and reports
 * how many through droppedNote, and escapes request values before they go into a line.
 */
#include "httpserver/access_log.h"

#include <unistd.h>

#include <fmt/format.h>

namespace httpserver {

namespace {

constexpr std::size_t kStdoutCapacity = 4096;

std::string droppedNote(std::size_t dropped) {
  return fmt::format("[HTTP] {} access log lines dropped: standard output was not read\n", dropped);
}

}  // namespace

AccessLog& AccessLog::Stdout() {
  // Never destroyed: the writer may still be blocked in write() at exit.
  static AccessLog* log = new AccessLog(STDOUT_FILENO, kStdoutCapacity);
  return *log;
}

AccessLog::AccessLog(int fd, std::size_t capacity)
    : lines_(fd, capacity, logging::LineBatch::Overflow::kDrop, &droppedNote) {}

std::string EscapeForLog(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Read as unsigned so that bytes of 0x80 and up pass through unchanged as UTF-8 and are not
    // taken for control bytes; ESC (0x1b), for example, becomes \x1b.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace httpserver
