// The route table: every route of the HTTP API in one flat list, in binding order.
// A handler is a free function `void handleX(Server& s, RequestContext& c)`
// declared in its family's header; a row binds it to a method and a full path
// (":id" matches one segment). Each row carries its access mark (api/auth.h);
// every mark but kOpen puts the API-key check in front of the handler.
// Mark a row kInline only when its handler never blocks: it then runs on an I/O
// thread instead of the worker pool.

#include "api/auth.h"
#include "api/catalogue_handlers.h"
#include "api/chat_pipeline.h"
#include "api/handlers_core.h"
#include "api/history.h"
#include "api/notifications.h"
#include "api/training_handlers.h"
#include "api/middleware.h"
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
    {"GET", "/api/users/:id/interactions", Access::kUser, handleGetUserInteractions},
    {"PUT", "/api/users/:id/interactions/:request_id/rating", Access::kUser, handleUpdateInteractionRating},
    {"POST", "/api/users/:id/interactions/recalculate-costs", Access::kUser, handleRecalculateInteractionCosts},
    {"GET", "/api/notifications", Access::kUserQuery, handleGetNotifications},
    {"POST", "/api/notifications", Access::kKey, handlePostNotification},
    {"GET", "/api/models/artificial-analysis", Access::kOpen, handleListArtificialAnalysisModels},
    {"GET", "/api/models/artificial-analysis/:slug", Access::kOpen, handleGetArtificialAnalysisModel},
    {"POST", "/api/models/artificial-analysis/reseed", Access::kKey, handleReseedArtificialAnalysisModels},
    {"GET", "/api/models/unified-pool/preview", Access::kUserQuery, handleUnifiedPoolPreview},
    {"POST", "/api/models/repair", Access::kKey, handleDataRepair},
    // ---- /api/v1
    {"POST", "/api/v1/chat/completions", Access::kKey, handleChatCompletion},
    {"GET", "/api/v1/notifications/poll", Access::kUserQuery, handleNotificationPoll},
    {"POST", "/api/v1/train", Access::kKey, handleTrainingTrigger},
    {"POST", "/api/v1/training/trigger", Access::kKey, handleTrainingTrigger},
    {"GET", "/api/v1/training/status", Access::kUserQuery, handleTrainingStatus},
    {"GET", "/api/v1/training/interaction-count", Access::kUserQuery, handleTrainingInteractionCount},
    {"GET", "/api/v1/training/history", Access::kUserQuery, handleTrainingHistory},
    {"GET", "/api/v1/training/affinities", Access::kUserQuery, handleTrainingAffinities},
    {"GET", "/api/v1/training/key", Access::kUserQuery, handleGetTrainingKey},
    {"POST", "/api/v1/training/key", Access::kUserQuery, handleSaveTrainingKey},
    {"GET", "/api/v1/recommendations/download", Access::kUserQuery, handleDownloadRecommendations},
    // ---- root
    {"GET", "/health", Access::kOpen, handleHealth, kInline},
    // ---- /v1
    {"POST", "/v1/chat/completions", Access::kKey, handleChatCompletion},
    {"POST", "/v1/training/trigger", Access::kKey, handleTrainingTrigger},
    {"GET", "/v1/training/status", Access::kUserQuery, handleTrainingStatus},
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
