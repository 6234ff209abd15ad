#include "stop_signal.h"

#include <csignal>

namespace startup {

namespace {
// A closing terminal sends SIGHUP to its whole foreground group, the service
// among it (run alone or under the desktop shell): a stop like the others,
// never the death of every chat in flight.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void StopQueue::BlockStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopQueue::ListenForSignals() {
  signal_thread_ = std::thread([this] {
    sigset_t set = stopSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      std::lock_guard lock(mu_);
      if (!first_) {
        first_ = sig;
        cv_.notify_all();
      }
      // Later signals are dropped: a second interrupt during the shut-down has no effect.
    }
  });
  signal_thread_.detach();
}

void StopQueue::PushError(platform::Error error) {
  std::lock_guard lock(mu_);
  if (!first_) {
    first_ = std::move(error);
    cv_.notify_all();
  }
}

std::variant<int, platform::Error> StopQueue::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return first_.has_value(); });
  return *first_;
}

}  // namespace startup
