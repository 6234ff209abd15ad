/*
 * Counts open outbound sockets in one process-wide atomic; the count stays right only if every
 * Opened call is matched by one Closed call.
 */
#include "eventloop/outbound_sockets.h"

#include <atomic>

namespace eventloop {

namespace {
std::atomic<std::size_t> open{0};
}  // namespace

std::size_t OutboundSockets() { return open.load(std::memory_order_relaxed); }
void OutboundSocketOpened() { open.fetch_add(1, std::memory_order_relaxed); }
void OutboundSocketClosed() { open.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace eventloop
