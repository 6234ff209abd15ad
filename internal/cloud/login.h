#pragma once
// Calls from the backend to the cloud account service (config::CloudAPIBase).

#include <string>
#include <string_view>

#include "platform/error.h"

namespace cloud {

// Signs in at the cloud account service (POST /api/v1/auth/login, 15 s limit,
// not tied to the caller's request) and gives the session token. Failures:
// "cloud account service not configured" before any traffic, the transport
// error, "cloud login returned empty token", "cloud login failed: <reply text>".
platform::Result<std::string> cloudLogin(std::string_view username, std::string_view password);

}  // namespace cloud
