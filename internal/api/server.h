#pragma once
// The backend's one HTTP service object: the engine with its middleware and
// route table, the shared services every handler uses, and the lifetime of the
// server's background tasks.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/services.h"
#include "api/http.h"
#include "httpserver/engine.h"
#include "api/rate_limit.h"

#include "api/notifications.h"
#include "cloud/key_sync.h"
#include "platform/context.h"
#include "platform/error.h"

namespace router {
class Router;
}
namespace llm {
class Client;
}
namespace keystore {
class Store;
}
namespace store {
class Store;
}
namespace modeldb {
class ModelDatabase;
}
namespace training {
class LocalTrainer;
}
namespace httpserver {
class HttpServer;
}

namespace api {

using httpserver::Engine;
using httpserver::HttpServer;

// Counts running background tasks; Shutdown waits for it to reach zero.
class WaitGroup {
 public:
  void Add(int n);
  void Done() { Add(-1); }
  // Counts one more unless ctx has ended, both under the one lock: a Wait that
  // follows the end of ctx then sees every task that got in.
  bool AddUnlessDone(const platform::Context& ctx);
  // True when the count reached zero before ctx ended.
  bool Wait(const platform::Context& ctx);

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable zero_;
  int count_ = 0;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Blocks while serving "host:port" (port 0 picks a free port, see BoundPort).
  // Always ends with a failure: the listen error at once ("listen tcp
  // 127.0.0.1:8080: bind: address already in use"), or "http: Server closed"
  // after Shutdown.
  platform::Result<void> Run(const std::string& addr);
  // Stops the background tasks and drains the HTTP server, both within ctx's
  // deadline. Requests still running at the deadline have their contexts
  // cancelled and have returned before this does; the result is then ctx's
  // error ("context deadline exceeded").
  platform::Result<void> Shutdown(const platform::Context& ctx);

  // The port Run bound, 0 until it has.
  int BoundPort() const { return bound_port_.load(); }
  // Called by Run with the bound port once it listens, before it serves.
  void SetOnListening(std::function<void(int port)> callback) { on_listening_ = std::move(callback); }

  // Starts a background task counted in wg; it gets the server's lifetime
  // context, which Shutdown cancels.
  void Go(std::function<void(const platform::Context&)> task);

  // The shared services; fixed after construction (db: set before Run).
  std::unique_ptr<Engine> engine;
  std::shared_ptr<store::Store> Store;
  std::shared_ptr<keystore::Store> keys;
  std::shared_ptr<::llm::Client> llm;
  std::shared_ptr<modeldb::ModelDatabase> db;
  std::shared_ptr<router::Router> rt;
  std::shared_ptr<training::LocalTrainer> localTrainer;  // present exactly when Store is

  // The chat pipeline's shared tables: the one-hour exclusion cache of models
  // their provider reported missing, and the model each ongoing tool
  // conversation is bound to (see chat::Services).
  chat::ExclusionCache failedModels;
  chat::ToolEpisodePins toolEpisodes;

  // What the handler families below this package get in place of the server.
  chat::Services chatServices{Store, keys, llm, db, rt, failedModels, toolEpisodes};
  cloud::Services cloudServices{Store};

  // Reveal and regenerate of the router key, and failed sign-ins.
  apiKeyRateLimiter apiKeyLimiter;
  loginRateLimiter loginLimiter;

  // The host Run listens on ("127.0.0.1", "0.0.0.0", "::"), empty before Run.
  std::string ListenHost() const;

  // The notices posted for users and what the poll has handed to each.
  NotificationBoard notifications;

  std::shared_ptr<WaitGroup> wg;
  platform::Context ctx = platform::Context::Background();
  std::function<void()> cancel;

 private:
  friend std::shared_ptr<Server> NewServer(std::shared_ptr<::router::Router>, std::shared_ptr<::llm::Client>,
                                           std::shared_ptr<::keystore::Store>, std::shared_ptr<::store::Store>);
  Server() = default;
  void setupRoutes();

  mutable std::mutex http_mu_;  // guards httpServer_, listen_host_ and shut_down_
  std::shared_ptr<HttpServer> httpServer_;
  std::string listen_host_;
  bool shut_down_ = false;
  std::atomic<int> bound_port_{0};
  std::function<void(int)> on_listening_;
};

// Builds the engine and its routes and starts the background tasks; never fails.
std::shared_ptr<Server> NewServer(std::shared_ptr<router::Router> rt, std::shared_ptr<llm::Client> llm,
                                  std::shared_ptr<keystore::Store> keys, std::shared_ptr<store::Store> store);
// NewServer, then db set to the given model database (which may be absent).
std::shared_ptr<Server> NewServerWithDB(std::shared_ptr<router::Router> rt, std::shared_ptr<llm::Client> llm,
                                        std::shared_ptr<keystore::Store> keys, std::shared_ptr<store::Store> store,
                                        std::shared_ptr<modeldb::ModelDatabase> db);

}  // namespace api
