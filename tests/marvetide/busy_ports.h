#pragma once
// Loopback ports held busy by the test, and a base port with ten free ports above it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "port.h"

namespace marvetidetest {

// Holds a loopback port busy for the life of the object.
class BusyPort {
 public:
  explicit BusyPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 1) == 0;
  }
  ~BusyPort() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

// A base port with ten free ports above it. It is drawn below the system's
// ephemeral range, so that the outgoing connections and port-0 listeners of
// tests running beside this one never land in it.
inline int freeBase() {
  static std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    int p = std::uniform_int_distribution<int>(20000, 30000)(rng);
    bool all = true;
    for (int i = 0; i < 10 && all; ++i) all = startup::isPortAvailable("127.0.0.1", p + i);
    if (all) return p;
  }
  return 0;
}

}  // namespace marvetidetest
