// Cost of the management API's two most frequent calls over loopback: a
// sign-in with the correct local password (the password hash dominates) and a
// user-scoped read (one key look-up and a name comparison in front of it).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/passwords.h"
#include "api/server.h"
#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace {

struct Service {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv cloud{"MARVETIDE_CLOUD_API_BASE", std::nullopt};
  testsupport::ScopedEnv dataKey{"MARVETIDE_ENCRYPTION_KEY", "bench-data-key"};
  std::shared_ptr<store::Store> store;
  std::shared_ptr<api::Server> server;
  std::thread runner;
  int port = 0;
  std::string key;

  Service() {
    store = *store::NewStore();
    store::User u;
    u.Username = "bench-user";
    u.Email = "bench-user@example.test";
    u.PasswordHash = *api::hashPassword("bench-password");
    (void)store::AddUser(*store, u);
    key = *store::GenerateAPIKey();
    (void)store::SetUserAPIKey(*store, u.Username, key);
    server = api::NewServer(nullptr, nullptr, nullptr, store);
    std::promise<int> bound;
    auto p = bound.get_future();
    server->SetOnListening([&bound](int n) { bound.set_value(n); });
    runner = std::thread([this] { (void)server->Run("127.0.0.1:0"); });
    port = p.get();
  }
  ~Service() {
    auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(10));
    (void)server->Shutdown(ctx);
    runner.join();
  }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_tcp_nodelay(true);
    c->set_keep_alive(true);
    return c;
  }
};

Service& service() {
  static Service* s = new Service();
  return *s;
}

void BM_LoginCorrectPassword(benchmark::State& state) {
  auto& s = service();
  auto c = s.client();
  const std::string body = R"({"username":"bench-user","password":"bench-password"})";
  for (auto _ : state) {
    auto r = c->Post("/api/auth/login", body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_LoginCorrectPassword)->Unit(benchmark::kMillisecond);

void BM_UserScopedGet(benchmark::State& state) {
  auto& s = service();
  auto c = s.client();
  httplib::Headers h{{"Authorization", "Bearer " + s.key}};
  for (auto _ : state) {
    auto r = c->Get("/api/users/bench-user", h);
    if (!r || r->status != 200) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_UserScopedGet)->Unit(benchmark::kMicrosecond);

}  // namespace
