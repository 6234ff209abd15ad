#pragma once
// The progress of a streamed local performance test: a bounded queue between
// the test task (its one writer, which closes it) and the stream handler (its
// one reader), and the table of open stream sessions.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "benchmark/local_benchmark.h"

namespace api {

class ProgressQueue {
 public:
  explicit ProgressQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full and its reader is still there; once the
  // reader has gone, reports are dropped so the test goes on undisturbed.
  void Push(benchmark::TestProgress report);
  // No more reports; the reader sees this after the queued ones.
  void Close();
  // The reader has gone for good.
  void Abandon();

  enum class Pop { kReport, kClosed, kTimeout };
  // The next report, the close, or nothing once `until` has passed.
  Pop Next(std::chrono::steady_clock::time_point until, benchmark::TestProgress& out);

 private:
  const size_t capacity_;
  std::mutex mu_;  // guards items_, closed_ and abandoned_
  std::condition_variable changed_;
  std::deque<benchmark::TestProgress> items_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Session id -> the queues of its open streams.
class ProgressChannels {
 public:
  void Add(const std::string& session, std::shared_ptr<ProgressQueue> queue);
  void Remove(const std::string& session);
  size_t Size() const;

 private:
  mutable std::mutex progressMutex;  // guards progressChannels
  std::map<std::string, std::vector<std::shared_ptr<ProgressQueue>>> progressChannels;
};

// The server's one table of open performance-test streams.
ProgressChannels& progressChannels();

}  // namespace api
