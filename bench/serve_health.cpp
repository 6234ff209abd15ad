// Serves the backend's HTTP layer alone, for load tests with bench/load_health.sh:
//   serve_health [host:port]        (default 127.0.0.1:8080)
// Besides the real routes it binds GET /bench/slow?ms=N, a handler that blocks
// its worker for N milliseconds (default 10000), to measure /health while many
// slow requests are in flight. Stops on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <thread>

#include "api/server.h"

int main(int argc, char** argv) {
  std::string addr = argc > 1 ? argv[1] : "127.0.0.1:8080";
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = api::NewServer(nullptr, nullptr, nullptr, nullptr);
  server->engine->GET("/bench/slow", {[](httpserver::RequestContext& c) {
    int ms = std::stoi(c.DefaultQuery("ms", "10000"));
    c.Context().SleepFor(std::chrono::milliseconds(ms));
    c.JSON(200, {{"slept_ms", ms}});
  }});
  server->SetOnListening([](int port) { std::fprintf(stderr, "listening on port %d\n", port); });
  std::thread runner([&] {
    auto result = server->Run(addr);
    if (result.error().message() != "http: Server closed") {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      std::_Exit(1);
    }
  });
  int sig = 0;
  sigwait(&stop_signals, &sig);
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(10));
  auto stopped = server->Shutdown(ctx);
  runner.join();
  return stopped ? 0 : 1;
}
