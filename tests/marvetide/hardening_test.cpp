// Black-box: the real binary against hostile clients, an unread standard
// output, and start-up failures that must reach the terminal.

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include "busy_ports.h"
#include "instance.h"

namespace {

using namespace std::chrono_literals;
using marvetidetest::Instance;

// Returns -1 when the connection fails. The 30-second receive timeout ends a read even if the
// server never closes the connection.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends `request` on a new connection, optionally half-closes, and reads until the server closes.
std::string roundTrip(int port, const std::string& request, bool half_close = false) {
  int fd = connectTo(port);
  // An empty reply also stands for a failed connection.
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Shutting down the write side sends end-of-file after the request; the server must still answer
  // on the half-closed connection.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  // Reading stops at end-of-file, on an error, or when the receive timeout expires.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Returns the row of /proc/<pid>/limits that starts with name, or an empty string when there is
// none.
std::string limitLine(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return line;
  }
  return "";
}

TEST(Hardening, ServesHostileClientsWhileNobodyReadsItsOutput) {
  Instance m;
  auto fifo = m.work / "stdout.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the FIFO read-write and non-blocking keeps it from blocking on open and gives the
  // service a reader. Because nothing reads it, the pipe fills up while the service keeps writing
  // its access log.
  int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader that never reads until the end
  ASSERT_GE(held, 0);
  m.start({}, "server:\n  port: 0\n", fifo);
  int port = m.waitForPortFile(30s);
  ASSERT_GT(port, 0) << m.proc->Stderr();

  // Every connection holds a descriptor: the soft open-files limit is raised to the hard one.
  std::string files = limitLine(m.proc->pid(), "Max open files");
  // After the row name, the first two fields are the soft and the hard limit.
  std::istringstream fields(files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << files;

  // The target holds an encoded carriage return, line feed and escape byte; the reply is an
  // ordinary 404, and the log check further down shows how the service writes it.
  std::string forged = roundTrip(port, "GET /a%0d%0a[HTTP]%20forged%1b[31m HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(forged.starts_with("HTTP/1.1 404")) << forged;

  // A 100 KiB header is refused with 431.
  std::string big = roundTrip(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100 * 1024, 'v') + "\r\n\r\n");
  EXPECT_TRUE(big.starts_with("HTTP/1.1 431")) << big.substr(0, 200);

  int half_closed_answered = 0;  // the not-found chain runs on the worker pool
  for (int i = 0; i < 20; ++i) {
    std::string reply = roundTrip(port, "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true);
    if (reply.starts_with("HTTP/1.1 404")) ++half_closed_answered;
  }
  EXPECT_EQ(half_closed_answered, 20);

  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  int answered = 0;
  // The 2000 keep-alive requests stop at the first failure, so the count shows how far the service
  // got with a full pipe.
  for (int i = 0; i < 2000; ++i) {
    auto res = client.Get("/health");
    if (!res || res->status != 200) break;
    ++answered;
  }
  EXPECT_EQ(answered, 2000);  // far more access-log lines than the pipe holds

  m.proc->Signal(SIGTERM);
  EXPECT_EQ(m.proc->Wait(30s), 0);

  std::string out;
  char buf[65536];
  // The service has exited, so the test's non-blocking descriptor drains only what is buffered.
  // Because the test's own descriptor keeps a writer open, read ends with an error rather than
  // end-of-file once the pipe is empty, and the loop stops there.
  for (ssize_t n; (n = ::read(held, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(held);
  // The access-log line keeps the decoded control characters as the escapes \r\n and \x1b inside
  // quotes, so "[HTTP] forged" never starts a line of its own.
  EXPECT_NE(out.find(R"("/a\r\n[HTTP] forged\x1b[31m")"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("\n[HTTP] forged"), std::string::npos);
}

TEST(Hardening, StartFailuresAreOnTheTerminal) {
  {
    SCOPED_TRACE("damaged keys.json");
    Instance m;
    std::filesystem::create_directories(m.appdata / "velnora");
    // A JSON array instead of an object makes start-up fail with exit code 1 and this message on
    // standard error.
    testsupport::WriteFile(m.appdata / "velnora/keys.json", R"(["sk-not-a-map"])");
    m.start();
    EXPECT_EQ(m.proc->Wait(30s), 1);
    EXPECT_NE(m.proc->Stderr().find("failed to init keystore: keys.json must be a JSON object of provider name to key"),
              std::string::npos)
        << m.proc->Stderr();
  }
  {
    SCOPED_TRACE("all ten ports busy");
    marvetidetest::BusyRange busy;
    const int base = busy.base();
    // base() is 0 when no free range of ten ports was found after 200 draws.
    ASSERT_GT(base, 0);
    Instance m;
    // All ten ports from base stay held and none is released. The error message names the
    // configured port.
    m.start({}, fmt::format("server:\n  port: {}\n", base));
    EXPECT_EQ(m.proc->Wait(30s), 1);
    EXPECT_NE(m.proc->Stderr().find(fmt::format("server error: listen tcp 127.0.0.1:{}: bind: address already in use", base)),
              std::string::npos)
        << m.proc->Stderr();
    EXPECT_FALSE(std::filesystem::exists(m.appdata / "velnora/port.json"));  // it would name a port not ours
  }
}

TEST(Hardening, LocalhostIsServedWhereThePortFileSays) {
  Instance m;
  m.start({}, "server:\n  host: localhost\n  port: 0\n");
  int port = m.waitForPortFile(30s);
  ASSERT_GT(port, 0) << m.proc->Stderr();
  auto doc = nlohmann::json::parse(testsupport::ReadFile(m.appdata / "velnora/port.json"));
  ASSERT_EQ(doc["host"], "127.0.0.1");
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  m.proc->Signal(SIGTERM);
  EXPECT_EQ(m.proc->Wait(30s), 0);
}

}  // namespace
