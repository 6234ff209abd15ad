#pragma once
// The middleware every request passes before its route's handlers.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/context.h"

namespace httpserver {

// The most a handler can read of a request body.
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// One line per request on standard output: method, path, status, duration and
// the peer address. Never headers, query or body: they may carry keys.
HandlerFunc RequestLogger();

// Turns an exception escaping the rest of the chain into a 500 with an empty
// body (when nothing was written yet) and a report on standard error.
HandlerFunc Recovery();

// Who the browser boundary lets in: the pages allowed to call from a browser,
// and the request headers their preflights may announce.
struct BrowserAllowList {
  std::vector<std::string> origins;
  std::string requestHeaders;  // the Access-Control-Allow-Headers value
};

// The browser boundary. Host must be a loopback name or the listening host
// (with a wildcard listening host, any IP literal), else 403 "host not
// allowed". A request without Origin, or from the server's own origin,
// passes; an allowed origin gets the CORS headers (a preflight ends with 204);
// any other Origin, "null" included, is 403 "origin not allowed".
// `listenHost` names the host the server listens on; empty: 127.0.0.1.
HandlerFunc Cors(BrowserAllowList allowed, std::function<std::string()> listenHost = {});

// Lets handlers read at most kMaxBodyBytes of the body; a larger body makes
// the read fail with "http: request body too large".
void bodyLimitMiddleware(RequestContext& c);

}  // namespace httpserver
