#pragma once
// Loopback ports held busy by the test.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <random>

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

// Ten consecutive loopback ports, all held busy from the start, so that no test
// running beside this one can take one between a check and its use; a test frees
// the ones it needs free with Release. The range is drawn below the system's
// ephemeral range, where the outgoing connections and port-0 listeners of other
// tests never land; a draw with any port taken is given back and drawn again.
class BusyRange {
 public:
  BusyRange() {
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      base_ = std::uniform_int_distribution<int>(20000, 30000)(rng);
      bool all = true;
      for (int i = 0; i < 10 && all; ++i) {
        ports_[i] = std::make_unique<BusyPort>(base_ + i);
        all = ports_[i]->held();
      }
      if (all) return;
      for (auto& p : ports_) p.reset();
    }
    base_ = 0;
  }
  // The first port of the range, or 0 when no free range was found.
  int base() const { return base_; }
  void Release(int i) { ports_.at(i).reset(); }

 private:
  int base_ = 0;
  std::array<std::unique_ptr<BusyPort>, 10> ports_;
};

}  // namespace marvetidetest
