#include "api/handlers_core.h"

namespace api {

void handleHealth(Server&, RequestContext& c) { c.JSON(200, nlohmann::json{{"status", "ok"}}); }

}  // namespace api
