// The route table: every route of the HTTP API in one flat list, in binding order.
// A handler is a free function `void handleX(Server& s, RequestContext& c)`
// declared in its family's header (the chat pipeline's and the Messages
// front's take the server's chat services instead); a row binds it to a method and a full path
// (":id" matches one segment). Each row carries its access mark (api/auth.h);
// every mark but kOpen puts the API-key check in front of the handler.
// Mark a row kInline only when its handler never blocks: it then runs on an I/O
// thread instead of the worker pool.

#include "anthropic/messages.h"
#include "api/auth.h"
#include "api/catalogue_routes.h"
#include "api/catalogue_handlers.h"
#include "chat/pipeline.h"
#include "api/cloud_handlers.h"
#include "chat/generate.h"
#include "api/handlers_accounts.h"
#include "api/handlers_core.h"
#include "api/handlers_keys.h"
#include "api/handlers_local_models.h"
#include "api/handlers_local_perf.h"
#include "api/handlers_ollama.h"
#include "api/history.h"
#include "api/notifications.h"
#include "api/training_handlers.h"
#include "httpserver/middleware.h"
#include "chat/recommend.h"
#include "api/route_table.h"
#include "api/server.h"

namespace api {

namespace {

struct RouteSpec {
  std::string_view method;
  std::string_view path;
  Access access;
  void (*handler)(Server&, RequestContext&);
  httpserver::RouteOptions options{};
  KeyRejection reject = nullptr;  // the key check's 401 in the route's own error shape
};

constexpr httpserver::RouteOptions kInline{.run_inline = true};
// The chat roads wait on providers for seconds: on the connection's loop they
// hold no thread meanwhile (their blocking steps hand themselves to a pool).
constexpr httpserver::RouteOptions kOnLoop{.on_loop = true};

// The chat pipeline's handlers get the server's chat services, not the server.
template <void (*Handler)(chat::Services&, RequestContext&)>
void withChatServices(Server& s, RequestContext& c) {
  Handler(s.chatServices, c);
}

const RouteSpec kRoutes[] = {
    // ---- /api
    {"POST", "/api/auth/logout", Access::kOpen, handleLogout, kInline},
    // accounts, sign-in, router keys and preferences
    {"POST", "/api/users", Access::kOpen, handleCreateUser},
    {"GET", "/api/users/:id", Access::kUser, handleGetUser},
    {"PUT", "/api/users/:id", Access::kUser, handleUpdateUser},
    {"DELETE", "/api/users/:id", Access::kUser, handleDeleteUser},
    {"GET", "/api/users/:id/stats", Access::kUser, handleGetUserStats},
    {"GET", "/api/users/:id/preferences", Access::kUser, handleGetUserPreferences},
    {"PUT", "/api/users/:id/preferences", Access::kUser, handleUpdateUserPreferences},
    {"PUT", "/api/users/:id/api-key", Access::kUser, handleSetUserAPIKey},
    {"GET", "/api/users/:id/api-key", Access::kUserOwnExpiredKey, handleGetUserAPIKey},
    {"POST", "/api/users/:id/api-key/rotate", Access::kUserOwnExpiredKey, handleRotateUserAPIKey},
    {"POST", "/api/auth/login", Access::kOpen, handleLogin},
    {"POST", "/api/chat/completions", Access::kKey, withChatServices<chat::handleChatCompletion>, kOnLoop},
    {"POST", "/api/recommend", Access::kKey, withChatServices<chat::handleRecommend>},
    {"GET", "/api/models", Access::kOpen, handleListModels},
    {"GET", "/api/models/popular", Access::kOpen, handleGetPopularModel},
    {"GET", "/api/models/providers", Access::kOpen, handleListModelProviders},
    {"GET", "/api/models/valid", Access::kOpen, handleListValidModels},
    {"GET", "/api/models/validate", Access::kOpen, handleValidateModel},
    // provider keys and the providers' model lists
    {"GET", "/api/keys", Access::kKey, handleListKeys},
    {"POST", "/api/keys", Access::kKey, handleAddKey},
    {"DELETE", "/api/keys/:provider", Access::kKey, handleDeleteKey},
    {"POST", "/api/validate-provider", Access::kOpen, handleValidateProvider},
    // The body names the user whose keys are used: only that user may ask.
    {"POST", "/api/models/update/providers", Access::kKey, handleProviderModelsUpdate},
    // local models and custom endpoints of the user named by the path
    {"GET", "/api/users/:id/local-models", Access::kUser, handleListLocalModels},
    {"POST", "/api/users/:id/local-models", Access::kUser, handleAddLocalModel},
    {"PUT", "/api/users/:id/local-models/:model_id", Access::kUser, handleUpdateLocalModel},
    {"DELETE", "/api/users/:id/local-models/:model_id", Access::kUser, handleDeleteLocalModel},
    {"GET", "/api/users/:id/custom-models", Access::kUser, handleListCustomModels},
    {"POST", "/api/users/:id/custom-models", Access::kUser, handleAddCustomModel},
    {"PUT", "/api/users/:id/custom-models/:model_id", Access::kUser, handleUpdateCustomModel},
    {"DELETE", "/api/users/:id/custom-models/:model_id", Access::kUser, handleDeleteCustomModel},
    {"POST", "/api/users/:id/custom-models/validate", Access::kUser, handleValidateCustomModel},
    // local runtimes and aliases: reads are open; what reaches the local
    // Ollama server or changes the shared aliases needs a key
    {"GET", "/api/ollama/models", Access::kOpen, handleGetOllamaModels},
    {"GET", "/api/ollama/models/:name", Access::kOpen, handleGetOllamaModelInfo},
    {"GET", "/api/ollama/status", Access::kOpen, handleCheckOllamaStatus},
    {"POST", "/api/ollama/generate", Access::kKey, handleOllamaGenerate},
    {"GET", "/api/local-model-aliases", Access::kOpen, handleListLocalModelAliases},
    {"POST", "/api/local-model-aliases", Access::kKey, handleSaveLocalModelAlias},
    {"DELETE", "/api/local-model-aliases/:id", Access::kKey, handleDeleteLocalModelAlias},
    // local performance tests: results are open, tests need a key and an allowed endpoint
    {"GET", "/api/models/local-performance", Access::kOpen, handleListLocalModelPerformance},
    {"GET", "/api/models/local-performance/:model_id", Access::kOpen, handleGetLocalModelPerformance},
    {"POST", "/api/models/local-performance/test", Access::kKey, handleStartPerformanceTest},
    {"GET", "/api/models/local-performance/stream/:model_id", Access::kKey, handleStreamPerformanceTest},
    // history and ratings, notices, catalogue inspection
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
    // the cloud catalogue update and its quota
    {"POST", "/api/models/update", Access::kKey, handleModelsUpdate},
    {"GET", "/api/users/:id/model-update-status", Access::kUser, handleGetModelUpdateStatus},
    {"POST", "/api/users/:id/model-update-reset", Access::kUser, handleResetModelUpdateCalls},
    // ---- /api/v1
    {"POST", "/api/v1/chat/completions", Access::kKey, withChatServices<chat::handleChatCompletion>, kOnLoop},
    {"POST", "/api/v1/profile/api-key", Access::kKey, handleRevealProfileAPIKey},
    {"POST", "/api/v1/profile/api-key/regenerate", Access::kKey, handleRegenerateProfileAPIKey},
    {"POST", "/api/v1/logs/forward", Access::kKey, handleForwardLog},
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
    {"POST", "/v1/chat/completions", Access::kKey, withChatServices<chat::handleChatCompletion>, kOnLoop},
    {"POST", "/v1/generate", Access::kKey, withChatServices<chat::handleV1Generate>},
    {"POST", "/v1/messages", Access::kKey, withChatServices<anthropic::handleAnthropicMessages>, kOnLoop,
     anthropic::rejectAnthropicKey},
    {"POST", "/v1/models/recommend", Access::kKey, withChatServices<chat::handleRecommend>},
    // the user is named in the body: the handler checks it after binding
    {"POST", "/v1/user/preferences", Access::kKey, handleV1SetUserPrefs},
    {"GET", "/v1/user/preferences", Access::kUserQuery, handleV1GetUserPrefs},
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
  engine->Use(httpserver::bodyLimitMiddleware);
  for (const RouteSpec& r : kRoutes) {
    HandlersChain chain;
    if (r.access != Access::kOpen) chain.push_back(AuthMiddleware(Store, r.access, r.reject));
    chain.push_back([this, handler = r.handler](RequestContext& c) { handler(*this, c); });
    engine->Handle(r.method, r.path, std::move(chain), r.options);
  }
}

}  // namespace api
