#pragma once
// The entry point waits for whichever comes first: an interrupt, terminate or
// hang-up signal, or a failure of the server task. Only the first is ever read.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/error.h"

namespace startup {

class StopQueue {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP in this thread (and every thread started after it)
  // and ignores SIGPIPE, so that a client that hangs up never kills the process.
  // Call first thing in main, before any thread exists.
  static void BlockStopSignals();

  // Starts the thread that turns the blocked signals into queue items.
  void ListenForSignals();

  void PushError(platform::Error error);

  // The first item: a signal number or the server's failure.
  std::variant<int, platform::Error> Wait();

 private:
  std::mutex mu_;  // guards first_
  std::condition_variable cv_;
  std::optional<std::variant<int, platform::Error>> first_;
  std::thread signal_thread_;
};

}  // namespace startup
