#pragma once
// Outbound transfers of the fibers of one event loop: one libcurl multi handle
// per loop thread, its sockets watched by the loop, so that a provider call
// waits without holding the thread and the loop's open connections are reused
// by every request it serves.

#include <curl/curl.h>

#include <optional>

#include "platform/context.h"

namespace llm {

struct LoopOutcome {
  bool started = false;            // false: the transfer could not be added
  bool out_of_descriptors = false;  // not added: the loop had no descriptor to watch its sockets with
  std::optional<CURLcode> result;  // how it ended, when it did
  bool cancelled = false;          // the context ended first; the connection was dropped
};

// Runs `easy` to its end on the running fiber's loop; the fiber waits for it.
// Only on a fiber (eventloop::OnLoop()).
LoopOutcome PerformOnLoop(CURL* easy, const platform::Context& ctx);

}  // namespace llm
