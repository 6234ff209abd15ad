#include "api/middleware.h"

namespace api {

HandlerFunc Cors() {
  return [](RequestContext& c) {
    std::string origin = c.Header("Origin");
    if (origin.empty()) return;
    // Same-host pages (fetch sends Origin anyway) are not cross-origin.
    if (origin == "http://" + c.Host() || origin == "https://" + c.Host()) return;
    if (c.Method() == "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS,PATCH");
      c.SetHeader("Access-Control-Allow-Headers",
                  "Origin,Content-Type,Accept,Authorization,X-API-Key,X-Requested-With,X-Cloud-JWT,"
                  "X-Cloud-Password,X-User-ID");
      c.SetHeader("Access-Control-Max-Age", "43200");
      c.SetHeader("Access-Control-Allow-Origin", "*");
      c.AbortWithStatus(204);
      return;
    }
    c.SetHeader("Access-Control-Allow-Origin", "*");
    c.SetHeader("Access-Control-Expose-Headers", "Content-Length,Content-Type");
  };
}

}  // namespace api
