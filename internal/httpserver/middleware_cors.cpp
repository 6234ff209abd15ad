// The browser boundary. The local API holds keys and accounts, and any web page
// the user opens can send requests to 127.0.0.1. Pages other than the console
// are kept out: a foreign Origin is refused, and so is a Host that is not this
// machine's (a page that rebinds its own DNS name to 127.0.0.1 still sends its
// own name as Host, even on requests that carry no Origin).

#include <arpa/inet.h>

#include <optional>
#include <string>

#include "httpserver/middleware.h"
#include "platform/text.h"

namespace httpserver {

namespace {

bool ipLiteral(std::string_view name) {
  std::string text(name);
  unsigned char buf[16];
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), buf) == 1;
  }
  return inet_pton(AF_INET, text.c_str(), buf) == 1;
}

// The name part of a Host value ("[::1]:8080" gives "[::1]"), lower-cased;
// nothing when what follows the name is not a port.
std::optional<std::string> hostName(std::string_view host) {
  std::string_view name = host, rest;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(0, close + 1);
    rest = host.substr(close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    rest = host.substr(colon);
  }
  if (!rest.empty() && (rest.size() < 2 || rest[0] != ':' ||
                        rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  return platform::LowerASCII(name);
}

bool hostAllowed(std::string_view host, const std::string& listenHost) {
  // Browsers always send Host; a request without one comes from no web page.
  if (host.empty()) return true;
  auto name = hostName(host);
  if (!name) return false;
  if (*name == "localhost" || *name == "127.0.0.1" || *name == "[::1]") return true;
  std::string listen = platform::LowerASCII(listenHost);
  if (listen.find(':') != std::string::npos) listen = "[" + listen + "]";
  if (!listen.empty() && *name == listen) return true;
  const bool wildcard = listen.empty() || listen == "0.0.0.0" || listen == "[::]";
  return wildcard && ipLiteral(*name);
}

bool allowedOrigin(std::string_view origin, const std::vector<std::string>& origins) {
  for (std::string_view allowed : origins) {
    if (origin == allowed) return true;
  }
  return false;
}

}  // namespace

HandlerFunc Cors(BrowserAllowList allowed, std::function<std::string()> listenHost) {
  return [allowed = std::move(allowed), listenHost = std::move(listenHost)](RequestContext& c) {
    if (!hostAllowed(c.Host(), listenHost ? listenHost() : std::string("127.0.0.1"))) {
      c.AbortWithStatusJSON(403, {{"error", "host not allowed"}});
      return;
    }
    std::string origin = c.Header("Origin");
    if (origin.empty()) return;
    // Same-host pages (fetch sends Origin anyway) are not cross-origin.
    if (origin == "http://" + c.Host() || origin == "https://" + c.Host()) return;
    if (!allowedOrigin(origin, allowed.origins)) {
      c.AbortWithStatusJSON(403, {{"error", "origin not allowed"}});
      return;
    }
    c.SetHeader("Access-Control-Allow-Origin", origin);
    c.SetHeader("Vary", "Origin");
    if (c.Method() == "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS,PATCH");
      c.SetHeader("Access-Control-Allow-Headers", allowed.requestHeaders);
      c.SetHeader("Access-Control-Max-Age", "43200");
      c.AbortWithStatus(204);
      return;
    }
    c.SetHeader("Access-Control-Expose-Headers", "Content-Length,Content-Type");
  };
}

}  // namespace httpserver
