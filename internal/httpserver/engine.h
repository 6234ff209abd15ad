#pragma once
// The HTTP engine: routes by method and path (":name" matches one segment,
// "*name" the rest of the path, static segments win over parameters), route
// groups with their own middleware, a not-found chain, and the redirect of a
// path that differs from a route only by a trailing slash.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/context.h"

namespace httpserver {

struct RouteOptions {
  // Run on the I/O thread instead of the worker pool. Only for handlers that
  // never block (no database, no outbound call, no file, no streaming).
  bool run_inline = false;
  // Run as a fiber on the I/O thread (see eventloop/fiber.h): for handlers
  // whose waits all go through the loop, or through eventloop::OffLoop.
  bool on_loop = false;
};

class Engine;

class RouterGroup {
 public:
  // A group under this one; it starts with this group's middleware plus its own.
  RouterGroup Group(std::string_view relative_path, HandlersChain middleware = {}) const;
  // Middleware for routes bound later in this group.
  void Use(HandlerFunc middleware);
  // The handlers run after the group's middleware, in the order given.
  void Handle(std::string_view method, std::string_view relative_path, HandlersChain handlers,
              RouteOptions options = {});
  void GET(std::string_view path, HandlersChain h, RouteOptions o = {}) { Handle("GET", path, std::move(h), o); }
  void POST(std::string_view path, HandlersChain h, RouteOptions o = {}) { Handle("POST", path, std::move(h), o); }
  void PUT(std::string_view path, HandlersChain h, RouteOptions o = {}) { Handle("PUT", path, std::move(h), o); }
  void DELETE(std::string_view path, HandlersChain h, RouteOptions o = {}) { Handle("DELETE", path, std::move(h), o); }
  void PATCH(std::string_view path, HandlersChain h, RouteOptions o = {}) { Handle("PATCH", path, std::move(h), o); }
  const std::string& BasePath() const { return base_; }

 protected:
  RouterGroup(Engine* engine, std::string base, HandlersChain middleware)
      : engine_(engine), base_(std::move(base)), middleware_(std::move(middleware)) {}

  Engine* engine_;
  std::string base_;
  HandlersChain middleware_;
};

class Engine : public RouterGroup {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Middleware for every route bound later and for the not-found chain.
  void Use(HandlerFunc middleware);
  void NoRoute(HandlersChain handlers);

  // Picks the chain for the request and hands it to the context. Returns
  // where the chain may run.
  RouteOptions Prepare(RequestContext& c) const;

 private:
  friend class RouterGroup;
  struct Node;
  struct Route {
    std::shared_ptr<const HandlersChain> handlers;
    RouteOptions options;
  };

  void addRoute(std::string_view method, const std::string& path, HandlersChain handlers, RouteOptions options);
  const Route* match(const std::string& method, std::string_view path, Params* params) const;

  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;  // one per method
  void rebuildFallbacks();

  HandlersChain no_route_;
  // Global middleware plus the not-found handlers, or plus the slash redirect.
  std::shared_ptr<const HandlersChain> no_route_chain_;
  std::shared_ptr<const HandlersChain> redirect_chain_;
};

}  // namespace httpserver
