#include "api/middleware.h"

namespace api {

void bodyLimitMiddleware(RequestContext& c) { c.SetBodyLimit(kMaxBodyBytes); }

}  // namespace api
