// The route table: every route of the HTTP API in one flat list, in binding order.

#include <stdexcept>

#include "api/handlers_core.h"
#include "api/middleware.h"
#include "api/server.h"

namespace api {

namespace {

enum class Auth { kNone, kKey };  // kKey: behind the router-API-key check

struct RouteSpec {
  std::string_view method;
  std::string_view path;
  Auth auth;
  void (*handler)(Server&, RequestContext&);
  RouteOptions options{};
};

constexpr RouteOptions kInline{.run_inline = true};

const RouteSpec kRoutes[] = {
    // ---- root
    {"GET", "/health", Auth::kNone, handleHealth, kInline},
};

// The API-key check for rows marked kKey; each such route gets its own instance.
HandlerFunc keyCheck(Server&) { throw std::logic_error("no API-key check is installed for authenticated routes"); }

}  // namespace

void Server::setupRoutes() {
  // Before any route, so every route and the not-found chain get it.
  engine->Use(bodyLimitMiddleware);
  for (const RouteSpec& r : kRoutes) {
    HandlersChain chain;
    if (r.auth == Auth::kKey) chain.push_back(keyCheck(*this));
    chain.push_back([this, handler = r.handler](RequestContext& c) { handler(*this, c); });
    engine->Handle(r.method, r.path, std::move(chain), r.options);
  }
}

}  // namespace api
