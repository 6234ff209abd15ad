#pragma once
// Calls to the cloud account service: every call goes to the one configured
// address (config::CloudAPIBase) with its own time limit; without an address
// nothing leaves the machine and the call fails with the configuration's reason.

#include <chrono>
#include <string_view>

#include "llm/http_client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace cloud {

// Transport failures only; any reply status is a result.
platform::Result<llm::HttpResponse> callCloud(const platform::Context& ctx, std::string_view method,
                                              std::string_view path, llm::Headers headers, std::string body,
                                              std::chrono::milliseconds limit);

}  // namespace cloud
