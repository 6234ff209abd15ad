#pragma once
// Outbound connections open in the process (provider calls, custom endpoints,
// local servers). Each takes a descriptor from the same limit as incoming
// connections, and a waiting chat holds one of each, so the server counts
// these against its connection cap too.

#include <cstddef>

namespace eventloop {

std::size_t OutboundSockets();
void OutboundSocketOpened();
void OutboundSocketClosed();

}  // namespace eventloop
