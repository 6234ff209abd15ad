#pragma once
// Every outbound transfer's sockets are opened and closed through these
// callbacks, so that eventloop::OutboundSockets() knows how many are open,
// whether a transfer runs on a loop or on a pool thread.

#include <curl/curl.h>

namespace llm {

void CountOutboundSockets(CURL* easy);

}  // namespace llm
