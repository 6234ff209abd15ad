#pragma once
// Routes and background task of the cloud account bridge: console log
// forwarding, the on-demand catalogue update, the daily update pass and the
// update quota's status and reset.

#include <functional>
#include <memory>
#include <string>

#include "api/http_context.h"
#include "platform/context.h"

namespace store {
class Store;
}

namespace api {

class Server;

// POST /api/v1/logs/forward
void handleForwardLog(Server& s, RequestContext& c);
// POST /api/models/update
void handleModelsUpdate(Server& s, RequestContext& c);
// GET /api/users/:id/model-update-status
void handleGetModelUpdateStatus(Server& s, RequestContext& c);
// POST /api/users/:id/model-update-reset (only while ALLOW_RATE_LIMIT_RESET is "true")
void handleResetModelUpdateCalls(Server& s, RequestContext& c);

// Starts the daily task in the server's wait group: one pass at once, then one
// every 24 hours counted from the task's start on the injectable clock. The
// service's start-up calls it; servers built for other uses run no passes.
void startAutoModelUpdates(Server& s);
// One automatic pass over every active user; stops before the next user once ctx ends.
void runAutoModelUpdates(store::Store& st, const platform::Context& ctx);

}  // namespace api
