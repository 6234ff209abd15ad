#pragma once
// The local road of the dispatch: the selected model runs on the user's own
// Ollama or llama.cpp server; no fallback to another model.

#include <chrono>
#include <string>

#include "chat/pipeline.h"
#include "chat/http.h"

namespace chat {

struct Services;

// Forwards the request, then records and answers it (or replays it when a
// stream was asked). A server that cannot be reached gives 502; a status of
// 400 or more reaches the client with the server's own body.
void localRoad(Services& s, RequestContext& c, const chatPipelineState& st, const std::string& dispatchProvider,
               const std::string& dispatchModel, std::chrono::steady_clock::time_point started);

}  // namespace chat
