#pragma once
// Routes and background task of the cloud account bridge: console log
// forwarding, the on-demand catalogue update, the daily update pass and the
// update quota's status and reset.

#include <functional>
#include <memory>
#include <string>

#include "api/http.h"
#include "cloud/key_sync.h"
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

// The console's cloud session as the request's "X-Cloud-JWT" and
// "X-Cloud-Password" carry it, for the one fetch of the cloud key.
inline cloud::SentCredentials sentCloudCredentials(const RequestContext& c) {
  return {c.Header("X-Cloud-JWT"), c.Header("X-Cloud-Password")};
}

}  // namespace api
