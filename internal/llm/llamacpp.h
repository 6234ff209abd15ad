#pragma once
// A llama.cpp server's model list (GET <base>/v1/models).

#include <string>
#include <string_view>
#include <vector>

#include "llm/ollama.h"
#include "platform/context.h"
#include "platform/error.h"

namespace llm {

// The server's models in its order, running, source "llama_cpp". The base is
// LLAMA_CPP_API_BASE (trimmed), else http://127.0.0.1:8080. A base that is
// this service's own listening address is never asked: it answers as a server
// that cannot be reached.
platform::Result<std::vector<OllamaModel>> GetLlamaCppModels(const platform::Context& ctx);

// LLAMA_CPP_API_BASE (trimmed) or the default, without trailing "/"; read on every call.
std::string llamaCppBaseURL();
// The models URL: the base plus "/v1/models".
std::string llamaCppModelsURL();

// The start-up registers the address the HTTP server listens on, so that the
// llama.cpp default (loopback port 8080, also this service's default port) is
// not mistaken for a llama.cpp server.
void SetOwnListenAddress(std::string host, int port);
// True when `url` points at the registered listening address.
bool isOwnListenAddress(std::string_view url);

}  // namespace llm
