#include "api/server.h"

#include <thread>

#include "api/handlers_accounts.h"
#include "api/handlers_core.h"
#include "httpserver/server.h"
#include "httpserver/middleware.h"
#include "api/console_origins.h"
#include "logging/logging.h"
#include "store/store.h"
#include "training/training.h"

namespace api {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) zero_.notify_all();
}

bool WaitGroup::AddUnlessDone(const platform::Context& ctx) {
  std::lock_guard lock(mu_);
  if (ctx.Done()) return false;
  ++count_;
  return true;
}

bool WaitGroup::Wait(const platform::Context& ctx) {
  std::unique_lock lock(mu_);
  while (count_ > 0) {
    if (ctx.Done()) return false;
    auto step = std::chrono::milliseconds(10);
    if (auto left = ctx.Remaining(); left && *left < step) {
      step = std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1);
    }
    zero_.wait_for(lock, step, [&] { return count_ <= 0; });
  }
  return true;
}

std::shared_ptr<Server> NewServer(std::shared_ptr<::router::Router> rt, std::shared_ptr<::llm::Client> llm,
                                  std::shared_ptr<::keystore::Store> keys, std::shared_ptr<::store::Store> store) {
  std::shared_ptr<Server> s(new Server());
  s->engine = std::make_unique<Engine>();
  s->engine->Use(httpserver::RequestLogger());
  s->engine->Use(httpserver::Recovery());
  s->engine->Use(httpserver::Cors(ConsoleAllowList(), [srv = s.get()] { return srv->ListenHost(); }));
  s->engine->NoRoute({handleNoRoute});
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  s->ctx = ctx;
  s->cancel = cancel;
  s->wg = std::make_shared<WaitGroup>();
  if (store) {
    // The trainer shares the store's one connection and keeps the store alive with it.
    s->localTrainer = training::NewLocalTrainer(std::shared_ptr<::store::Database>(store, &store->DB()));
  }
  s->Store = std::move(store);
  s->keys = std::move(keys);
  s->llm = std::move(llm);
  s->rt = std::move(rt);
  s->setupRoutes();
  if (s->Store) {
    s->Go([st = s->Store](const platform::Context& ctx) { seedDefaultUsers(*st, ctx); });
  }
  return s;
}

std::shared_ptr<Server> NewServerWithDB(std::shared_ptr<::router::Router> rt, std::shared_ptr<::llm::Client> llm,
                                        std::shared_ptr<::keystore::Store> keys, std::shared_ptr<::store::Store> store,
                                        std::shared_ptr<::modeldb::ModelDatabase> db) {
  auto s = NewServer(std::move(rt), std::move(llm), std::move(keys), std::move(store));
  s->db = std::move(db);
  return s;
}

Server::~Server() {
  // The background tasks never outlive their server: they stop at the cancel,
  // and one still finishing its step (a password hash, a write) is waited for.
  // Left running, a task would use the store, the process's environment and the
  // crypto library while a test tears them down, or while the process exits.
  if (cancel) cancel();
  // The tasks hold the store, never the server, so this never waits on its own thread.
  if (wg) (void)wg->Wait(platform::Context::Background());
}

void Server::Go(std::function<void(const platform::Context&)> task) {
  wg->Add(1);
  std::thread([task = std::move(task), ctx = ctx, wg = wg] {
    task(ctx);
    wg->Done();
  }).detach();
}

std::string Server::ListenHost() const {
  std::lock_guard lock(http_mu_);
  return listen_host_;
}

platform::Result<void> Server::Run(const std::string& addr) {
  logging::InfoLogger.Printf("Starting server on {}", addr);
  auto http = std::make_shared<HttpServer>(*engine);
  {
    std::lock_guard lock(http_mu_);
    if (shut_down_) return platform::Fail("http: Server closed");
    httpServer_ = http;
    // "host:port", "[v6]:port" or ":port"
    std::string_view host(addr);
    host = host.substr(0, host.rfind(':'));
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    listen_host_ = host;
  }
  if (auto listened = http->Listen(addr); !listened) return listened;
  bound_port_.store(http->Port());
  if (on_listening_) on_listening_(http->Port());
  return http->Serve();
}

platform::Result<void> Server::Shutdown(const platform::Context& ctx) {
  logging::InfoLogger.Printf("Shutting down server...");
  cancel();
  if (wg->Wait(ctx)) {
    logging::InfoLogger.Printf("All background tasks completed");
  } else {
    logging::ErrorLogger.Printf("Timed out waiting for background tasks to complete");
  }
  std::shared_ptr<HttpServer> http;
  {
    std::lock_guard lock(http_mu_);
    shut_down_ = true;
    http = httpServer_;
  }
  if (!http) return {};
  return http->Shutdown(ctx);
}

}  // namespace api
