#include "llm/outbound_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include "eventloop/outbound_sockets.h"

namespace llm {

namespace {

curl_socket_t openCounted(void*, curlsocktype, curl_sockaddr* address) {
  curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) eventloop::OutboundSocketOpened();
  return s;
}

int closeCounted(void*, curl_socket_t s) {
  eventloop::OutboundSocketClosed();
  return ::close(s);
}

}  // namespace

void CountOutboundSockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openCounted);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeCounted);
}

}  // namespace llm
