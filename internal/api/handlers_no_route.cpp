#include "api/handlers_core.h"

namespace api {

void handleNoRoute(RequestContext& c) {
  if (c.Path().starts_with("/api")) {
    c.JSON(404, nlohmann::json{{"error", "Not found"}});
    return;
  }
  // The console is a single-page app: every other path gets its one index file.
  c.File("frontend/dist/index.html");
}

}  // namespace api
