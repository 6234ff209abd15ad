#include "httpserver/access_log.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

namespace httpserver {

namespace {

constexpr std::size_t kStdoutCapacity = 4096;

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken output: the line is lost, the service goes on
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

AccessLog& AccessLog::Stdout() {
  // Never destroyed: the writer may still be blocked in write() at exit.
  static AccessLog* log = new AccessLog(STDOUT_FILENO, kStdoutCapacity);
  return *log;
}

AccessLog::AccessLog(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  std::thread([this] { drain(); }).detach();
}

void AccessLog::Write(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (lines_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void AccessLog::drain() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return !lines_.empty(); });
    std::string out;
    if (dropped_ > 0) {
      out = fmt::format("[HTTP] {} access log lines dropped: standard output was not read\n", dropped_);
      dropped_ = 0;
    }
    while (!lines_.empty() && out.size() < 64 * 1024) {
      out += lines_.front();
      lines_.pop_front();
    }
    lock.unlock();
    writeAll(fd_, out);  // whole lines in one write keep them apart from other output
    lock.lock();
  }
}

std::string EscapeForLog(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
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
