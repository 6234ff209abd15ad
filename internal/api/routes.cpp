// The route table: every route of the HTTP API in one flat list, in binding order.
// A handler is a free function `void handleX(Server& s, RequestContext& c)`
// declared in its family's header; a row binds it to a method and a full path
// (":id" matches one segment). Rows marked kKey get the API-key check in front.
// Mark a row kInline only when its handler never blocks: it then runs on an I/O
// thread instead of the worker pool.

#include "api/auth.h"
#include "api/chat_pipeline.h"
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
    // ---- /api
    {"POST", "/api/auth/logout", Auth::kNone, handleLogout, kInline},
    {"POST", "/api/chat/completions", Auth::kKey, handleChatCompletion},
    // ---- /api/v1
    {"POST", "/api/v1/chat/completions", Auth::kKey, handleChatCompletion},
    // ---- root
    {"GET", "/health", Auth::kNone, handleHealth, kInline},
    // ---- /v1
    {"POST", "/v1/chat/completions", Auth::kKey, handleChatCompletion},
};

// The API-key check for rows marked kKey; each such route gets its own instance.
HandlerFunc keyCheck(Server& s) { return AuthMiddleware(s.Store); }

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
