#pragma once
// Every outbound transfer's sockets are opened and closed through these
// callbacks, so that eventloop::OutboundSockets() knows how many are open,
// whether a transfer runs on a loop or on a pool thread.

#include <curl/curl.h>

namespace llm {

// What the callbacks saw of one transfer's sockets.
struct OutboundSocketsSeen {
  // socket() failed for want of a descriptor (EMFILE, ENFILE). libcurl then
  // ends the transfer as it ends one whose peer refused the connection,
  // although the peer was never tried.
  bool out_of_descriptors = false;
};

// `seen` must outlive the transfer.
void CountOutboundSockets(CURL* easy, OutboundSocketsSeen& seen);

}  // namespace llm
