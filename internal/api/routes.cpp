// The route table: every route of the HTTP API in one flat list, in binding order.
// A handler is a free function `void handleX(Server& s, RequestContext& c)`
// declared in its family's header; a row binds it to a method and a full path
// (":id" matches one segment). Each row carries its access mark (api/auth.h);
// every mark but kOpen puts the API-key check in front of the handler.
// Mark a row kInline only when its handler never blocks: it then runs on an I/O
// thread instead of the worker pool.

#include "api/auth.h"
#include "api/catalogue_routes.h"
#include "api/chat_pipeline.h"
#include "api/cloud_handlers.h"
#include "api/generate.h"
#include "api/handlers_core.h"
#include "api/middleware.h"
#include "api/recommend.h"
#include "api/route_table.h"
#include "api/server.h"

namespace api {

namespace {

struct RouteSpec {
  std::string_view method;
  std::string_view path;
  Access access;
  void (*handler)(Server&, RequestContext&);
  RouteOptions options{};
};

constexpr RouteOptions kInline{.run_inline = true};

const RouteSpec kRoutes[] = {
    // ---- /api
    {"POST", "/api/auth/logout", Access::kOpen, handleLogout, kInline},
    {"POST", "/api/chat/completions", Access::kKey, handleChatCompletion},
    {"POST", "/api/recommend", Access::kKey, handleRecommend},
    {"GET", "/api/models", Access::kOpen, handleListModels},
    {"GET", "/api/models/popular", Access::kOpen, handleGetPopularModel},
    {"GET", "/api/models/providers", Access::kOpen, handleListModelProviders},
    {"GET", "/api/models/valid", Access::kOpen, handleListValidModels},
    {"GET", "/api/models/validate", Access::kOpen, handleValidateModel},
    {"POST", "/api/models/update", Access::kKey, handleModelsUpdate},
    {"GET", "/api/users/:id/model-update-status", Access::kUser, handleGetModelUpdateStatus},
    {"POST", "/api/users/:id/model-update-reset", Access::kUser, handleResetModelUpdateCalls},
    // ---- /api/v1
    {"POST", "/api/v1/chat/completions", Access::kKey, handleChatCompletion},
    {"POST", "/api/v1/logs/forward", Access::kKey, handleForwardLog},
    // ---- root
    {"GET", "/health", Access::kOpen, handleHealth, kInline},
    // ---- /v1
    {"POST", "/v1/chat/completions", Access::kKey, handleChatCompletion},
    {"POST", "/v1/generate", Access::kKey, handleV1Generate},
    {"POST", "/v1/models/recommend", Access::kKey, handleRecommend},
};

}  // namespace

std::vector<RouteInfo> RouteTable() {
  std::vector<RouteInfo> rows;
  for (const RouteSpec& r : kRoutes) rows.push_back({std::string(r.method), std::string(r.path), r.access});
  return rows;
}

void Server::setupRoutes() {
  // Before any route, so every route and the not-found chain get it.
  engine->Use(bodyLimitMiddleware);
  for (const RouteSpec& r : kRoutes) {
    HandlersChain chain;
    if (r.access != Access::kOpen) chain.push_back(AuthMiddleware(Store, r.access));
    chain.push_back([this, handler = r.handler](RequestContext& c) { handler(*this, c); });
    engine->Handle(r.method, r.path, std::move(chain), r.options);
  }
}

}  // namespace api
