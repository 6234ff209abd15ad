#pragma once
// The listening HTTP/1.1 server over an Engine. Connections are served by a few
// I/O threads without holding a thread while idle; chains not marked inline run
// on a worker pool that grows on demand.

#include <memory>
#include <string>

#include "api/http_engine.h"
#include "platform/context.h"
#include "platform/error.h"

namespace api {

class HttpServer {
 public:
  explicit HttpServer(const Engine& engine);
  // Stops serving if still running: cancels requests, closes connections and
  // waits for running handlers.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds "host:port" (port 0 picks a free one). Errors read like
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  platform::Result<void> Listen(const std::string& addr);
  // The bound port, 0 before Listen succeeded.
  int Port() const;
  // Serves until Shutdown; always ends with "http: Server closed".
  platform::Result<void> Serve();
  // Stops accepting, closes idle connections and waits for active requests
  // until ctx ends. Requests still running then have their contexts cancelled
  // and are waited for, and ctx's error is returned.
  platform::Result<void> Shutdown(const platform::Context& ctx);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace api
