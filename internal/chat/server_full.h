#pragma once
// A provider call that found no free descriptor for its connection never
// reached the provider: the service is full, not the provider failing. The
// request ends as it does when the blocking pool is full, 503 "server busy",
// before the failure can count against the provider or its model (a fallback
// to another model, an exclusion, a failed interaction on record).

#include "eventloop/fiber.h"
#include "llm/http_client.h"
#include "platform/error.h"

namespace chat {

// Throws eventloop::ServerBusy when the call failed so; any other outcome is the caller's.
template <class T>
void endIfServerFull(const platform::Result<T>& call) {
  if (!call && call.error().Is(llm::kNoDescriptor)) throw eventloop::ServerBusy();
}

}  // namespace chat
