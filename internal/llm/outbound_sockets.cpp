#include "llm/outbound_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "eventloop/outbound_sockets.h"

namespace llm {

namespace {

curl_socket_t openCounted(void* seen, curlsocktype, curl_sockaddr* address) {
  curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) {
    eventloop::OutboundSocketOpened();
  } else if (errno == EMFILE || errno == ENFILE) {
    static_cast<OutboundSocketsSeen*>(seen)->out_of_descriptors = true;
  }
  return s;
}

int closeCounted(void*, curl_socket_t s) {
  eventloop::OutboundSocketClosed();
  return ::close(s);
}

}  // namespace

void CountOutboundSockets(CURL* easy, OutboundSocketsSeen& seen) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openCounted);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &seen);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeCounted);
}

}  // namespace llm
