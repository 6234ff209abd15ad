#pragma once
// The middleware every request passes before its route's handlers.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// The pages allowed to call the API from a browser: the desktop shell's page
// and the console's development server.
inline constexpr std::string_view kConsoleOrigins[] = {"velnora://localhost", "http://localhost:5173",
                                                      "http://127.0.0.1:5173"};

// The browser boundary. Host must be a loopback name or the listening host
// (with a wildcard listening host, any IP literal), else 403 "host not
// allowed". A request without Origin, or from the server's own origin,
// passes; a console origin gets the CORS headers (a preflight ends with 204);
// any other Origin, "null" included, is 403 "origin not allowed".
// `listenHost` names the host the server listens on; empty: 127.0.0.1.
HandlerFunc Cors(std::function<std::string()> listenHost = {});

// Lets handlers read at most kMaxBodyBytes of the body; a larger body makes
// the read fail with "http: request body too large".
void bodyLimitMiddleware(RequestContext& c);

}  // namespace api
