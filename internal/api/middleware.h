#pragma once
// The middleware every request passes before its route's handlers.

#include <cstddef>

#include "api/http_context.h"

namespace api {

// The most a handler can read of a request body.
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// One line per request on standard output: method, path, status, duration and
// the peer address. Never headers, query or body: they may carry keys.
HandlerFunc RequestLogger();

// Turns an exception escaping the rest of the chain into a 500 with an empty
// body (when nothing was written yet) and a report on standard error.
HandlerFunc Recovery();

// Cross-origin rules for the browser console and other web clients.
HandlerFunc Cors();

// Lets handlers read at most kMaxBodyBytes of the body; a larger body makes
// the read fail with "http: request body too large".
void bodyLimitMiddleware(RequestContext& c);

}  // namespace api
