#pragma once
// The models the local runtimes (Ollama, a llama.cpp server) serve right now,
// listed at most once per two seconds for all requests together: a listing
// spawns `ollama ps` and asks llama.cpp, which costs far more than a whole
// routing decision, so one short-lived list serves every request and
// concurrent requests wait for the listing in flight.

#include <chrono>
#include <memory>
#include <vector>

#include "llm/ollama.h"
#include "platform/context.h"
#include "platform/error.h"

namespace selection {

struct LocalRuntimeLists {
  platform::Result<std::vector<llm::OllamaModel>> Ollama;
  platform::Result<std::vector<llm::OllamaModel>> LlamaCpp;
};

inline constexpr std::chrono::milliseconds kLocalRuntimeListTTL{2000};

// The shared lists, fetched with the caller's context when none is fresh. A
// listing cut short by its caller's context is not kept; a waiter whose own
// context ends stops waiting and gets that context's failure for both lists.
std::shared_ptr<const LocalRuntimeLists> RunningLocalModels(const platform::Context& ctx);
// Forgets the shared lists, so the next call lists again (tests change runtimes between cases).
void ResetLocalRuntimeListsForTesting();

}  // namespace selection
