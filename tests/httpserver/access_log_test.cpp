#include "httpserver/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(AccessLog, ABlockedOutputNeverBlocksTheWriterAndDropsAreCounted) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe so that the log's writer blocks at once.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, '.');
  while (::write(fds[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);

  auto* log = new httpserver::AccessLog(fds[1], 8);  // its writer thread outlives the test
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) log->Write("line " + std::to_string(i) + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::string out;
  char buf[4096];
  auto until = std::chrono::steady_clock::now() + 30s;
  while (out.find("access log lines dropped") == std::string::npos && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(out.find("access log lines dropped: standard output was not read\n"), std::string::npos);
}

TEST(AccessLog, ControlCharactersAreEscaped) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/v1/models", "/v1/models"},
      {"/a\r\n[HTTP] forged", "/a\\r\\n[HTTP] forged"},
      {"/\x1b[31mred", "/\\x1b[31mred"},
      {std::string("/nul\0x", 6), "/nul\\x00x"},
      {"/back\\slash\x7f", "/back\\\\slash\\x7f"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpserver::EscapeForLog(c.in), c.out);
}

}  // namespace
