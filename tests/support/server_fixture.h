#pragma once
// A real Server on 127.0.0.1 with a free port, served on a background thread,
// and cpp-httplib clients to talk to it.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "api/server.h"

namespace apitest {

class RunningServer {
 public:
  // `extra` may bind test routes before serving; `built` replaces the bare server.
  explicit RunningServer(const std::function<void(api::Server&)>& extra = {},
                         std::shared_ptr<api::Server> built = nullptr) {
    server = built ? std::move(built) : api::NewServer(nullptr, nullptr, nullptr, nullptr);
    if (extra) extra(*server);
    std::promise<int> bound;
    auto port_future = bound.get_future();
    server->SetOnListening([&bound](int p) { bound.set_value(p); });
    runner = std::thread([this] { run_result = server->Run("127.0.0.1:0"); });
    port = port_future.get();
  }
  ~RunningServer() { Stop(); }

  platform::Result<void> Stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!runner.joinable()) return shutdown_result;
    auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), limit);
    shutdown_result = server->Shutdown(ctx);
    runner.join();
    return shutdown_result;
  }

  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(30, 0);
    return c;
  }

  std::shared_ptr<api::Server> server;
  std::thread runner;
  int port = 0;
  platform::Result<void> run_result;
  platform::Result<void> shutdown_result;
};

// A plain TCP connection to the server, for what an HTTP client library will not send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() { Close(); }
  bool Send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // A half-close: the request is complete, the reply may still be read.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes the connection.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Hangs up with a reset, as a client that goes away does; a plain close is
  // only a half-close to the server, which still answers.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace apitest
