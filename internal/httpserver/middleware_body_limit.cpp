#include "httpserver/middleware.h"

namespace httpserver {

void bodyLimitMiddleware(RequestContext& c) { c.SetBodyLimit(kMaxBodyBytes); }

}  // namespace httpserver
