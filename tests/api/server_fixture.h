#pragma once
// A real Server on 127.0.0.1 with a free port, served on a background thread,
// and cpp-httplib clients to talk to it.

#include <httplib.h>

#include <future>
#include <memory>
#include <thread>

#include "api/server.h"

namespace apitest {

class RunningServer {
 public:
  // `extra` may bind test routes before serving.
  explicit RunningServer(const std::function<void(api::Server&)>& extra = {}) {
    server = api::NewServer(nullptr, nullptr, nullptr, nullptr);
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

}  // namespace apitest
