#pragma once
// Handlers of the server itself: health and the not-found fallback.

#include "api/http.h"

namespace api {

class Server;

// GET /health: 200 {"status":"ok"}.
void handleHealth(Server& s, RequestContext& c);
// Every request without a route: 404 JSON under "/api", the console's index file elsewhere.
void handleNoRoute(RequestContext& c);

}  // namespace api
