#pragma once
// Where the cloud account service lives. Sign-in fallback, the cloud API key,
// log forwarding, the catalogue update and the recommendation download all go
// to this one base address, so it is read in one place.

#include <string>

#include "platform/error.h"

namespace config {

// The failure every cloud call gives while MARVETIDE_CLOUD_API_BASE is unset.
inline constexpr const char* kCloudNotConfigured = "cloud account service not configured";

// MARVETIDE_CLOUD_API_BASE, trimmed, without a trailing "/". Unset or empty
// fails with kCloudNotConfigured, so callers give up before any network
// traffic. Passwords and session tokens travel there, so the address must be
// https; plain http is accepted only for a loopback host (a local stand-in).
platform::Result<std::string> CloudAPIBase();

}  // namespace config
