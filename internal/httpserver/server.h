#pragma once
// The listening HTTP/1.1 server over an Engine. Connections are served by a few
// I/O threads without holding a thread while idle; chains marked inline run on
// the I/O thread, chains marked on_loop as fibers there (eventloop/fiber.h),
// and the others on a worker pool that grows on demand up to a bound. A
// request head must arrive within the header time-out; see listener.cpp for
// the rest of how hostile or broken clients are handled.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "httpserver/engine.h"
#include "eventloop/worker_pool.h"
#include "platform/context.h"
#include "platform/error.h"

namespace httpserver {

class HttpServer {
 public:
  static constexpr std::chrono::milliseconds kDefaultHeaderTimeout = std::chrono::seconds(30);
  // From the end of the head: uploads are at most 10 MiB from a local client.
  static constexpr std::chrono::milliseconds kDefaultBodyTimeout = std::chrono::seconds(60);
  // How long a write of a reply (plain, or a part of a stream) may go without
  // moving a byte: a client that stops reading must not hold its reply, and
  // the request behind it. A slow reader that keeps taking bytes is never cut.
  static constexpr std::chrono::milliseconds kDefaultWriteTimeout = std::chrono::seconds(60);

  // `starter` replaces how worker threads start (tests make it fail).
  explicit HttpServer(const Engine& engine, eventloop::WorkerPool::Starter starter = {});
  // Stops serving if still running: cancels requests, closes connections and
  // waits for running handlers.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds "host:port" (port 0 picks a free one). Errors read like
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  platform::Result<void> Listen(const std::string& addr);
  // Before Serve: how long a connection may take to send a request head.
  void SetHeaderTimeout(std::chrono::milliseconds limit);
  // Before Serve: how long a request body may take once its head is in.
  void SetBodyTimeout(std::chrono::milliseconds limit);
  // Before Serve: how long a write of a reply may move no byte before the
  // connection is closed and the request sees its client gone.
  void SetWriteTimeout(std::chrono::milliseconds limit);
  // Before Serve: connections served fully, and spare ones past those that
  // answer inline routes only (others 503 {"error":"server busy"}). By default
  // both follow the open-files limit, leaving descriptors for everything else.
  void SetMaxConnections(std::size_t served, std::size_t spare);
  // The bound port, 0 before Listen succeeded.
  int Port() const;
  // Serves until Shutdown; always ends with "http: Server closed".
  platform::Result<void> Serve();
  // Stops accepting, closes idle connections and waits for active requests
  // until four tenths of ctx's time, at most four seconds, are left. Requests
  // still running then have their contexts cancelled and are waited for, and
  // the deadline error is returned.
  platform::Result<void> Shutdown(const platform::Context& ctx);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace httpserver
