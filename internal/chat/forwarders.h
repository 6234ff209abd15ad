#pragma once
// One-request forwarders to the model servers that run on the user's side: the
// local Ollama server, a local llama.cpp server, and the OpenAI-compatible or
// Ollama-compatible endpoints users register as custom models; the probe that
// checks such an endpoint; and the two helpers that recognise a custom
// endpoint's base URL and a custom model identifier.
//
// None of them answers the service's own client: each hands back what the
// upstream said and the caller decides what its client sees. They keep no
// state, read the environment on every call and never log.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "chat/types.h"
#include "platform/context.h"

namespace chat {

// What a forwarder or the probe got: the upstream status (or the forwarder's
// own code when no answer arrived), the raw upstream body, the answer text and
// an error text that is empty on success.
struct forwardResult {
  int status = 0;
  std::string body;
  std::string text;
  std::string error;
  // An OpenAI-format custom endpoint's tool calls, when it made any, and then its finish reason.
  std::vector<ChatToolCall> toolCalls{};
  std::string finishReason{};

  bool ok() const { return error.empty(); }
};

// An http or https URL with a host.
bool isValidBaseURL(std::string_view text);
// The custom model id a client's model text addresses ("custom/<id>",
// "custom:<id>", or a stored "custom-..." id), else empty.
std::string normalizeCustomModelID(std::string_view model);

// POST <OLLAMA_API_BASE>/api/generate with "stream": false. No time limit of
// its own: the call ends with the caller's context.
forwardResult forwardToOllamaGenerate(const platform::Context& ctx, std::string_view model, std::string_view prompt);
// POST <LLAMA_CPP_API_BASE>/v1/chat/completions with the request's messages.
// No time limit of its own. This service's own listening address is never
// called: it fails like a server that cannot be reached.
forwardResult forwardToLlamaCppChatCompletion(const platform::Context& ctx, std::string_view model,
                                              const ChatCompletionRequest& req);
// GET <base>/v1/models on a context of its own, limited to 8 s.
forwardResult validateCustomModelEndpoint(std::string_view baseURL, std::string_view apiKey);
// POST <base>/v1/chat/completions, limited to 30 s.
forwardResult forwardToCustomOpenAIChatCompletion(const platform::Context& ctx, std::string_view baseURL,
                                                  std::string_view apiKey, std::string_view model,
                                                  const ChatCompletionRequest& req);
// POST <base>/api/generate, limited to 30 s.
forwardResult forwardToCustomOllamaGenerate(const platform::Context& ctx, std::string_view baseURL,
                                            std::string_view apiKey, std::string_view model,
                                            std::string_view prompt);

// The limits of the custom-endpoint calls; tests shorten them (zero restores the default).
struct customEndpointLimits {
  std::chrono::milliseconds call{30000};
  std::chrono::milliseconds probe{8000};
};
customEndpointLimits CustomEndpointLimits();
void SetCustomEndpointLimitsForTesting(customEndpointLimits limits);

// An upstream body as error lines and replies may quote it: the endpoint's key
// (plain or URL-escaped) removed, then cut to 300 bytes followed by "...".
std::string quotedUpstreamBody(std::string_view body, std::string_view apiKey);

}  // namespace chat
