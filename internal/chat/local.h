#pragma once
// The local road of the dispatch: the selected model runs on the user's own
// Ollama or llama.cpp server; no fallback to another model.

#include <chrono>
#include <string>
#include <string_view>

#include "chat/pipeline.h"
#include "chat/http.h"

namespace chat {

struct Services;

// Whether a provider names a model the provider client does not serve: the local
// Ollama or llama.cpp server ("local", "ollama") or a user's endpoint ("custom").
bool servedByLocalForwarders(std::string_view provider);

// One call of such a model, by its kind: a custom endpoint of the user's (its key
// kept out of the error), a llama.cpp server (source "llama_cpp") or the local
// Ollama server. `unreachable` marks a runtime that did not answer at all, as
// opposed to one that answered with a failure.
struct localCall {
  platform::Result<std::string> text;
  bool unreachable = false;
};
localCall callLocalModel(Services& s, const platform::Context& ctx, std::string_view userID, std::string_view provider,
                         std::string_view model, std::string_view source, std::string_view prompt,
                         const ChatCompletionRequest& req);

// Forwards the request, then records and answers it (or replays it when a
// stream was asked). A server that cannot be reached gives 502; a status of
// 400 or more reaches the client with the server's own body.
void localRoad(Services& s, RequestContext& c, const chatPipelineState& st, const std::string& dispatchProvider,
               const std::string& dispatchModel, std::chrono::steady_clock::time_point started);

}  // namespace chat
