#pragma once
// Log lines kept per thread and written in batches by a thread of their own.
// A busy request thread only appends to its own buffer: no system call, no
// shared lock, no wake-up. The writer wakes on its own every kFlushEvery while
// lines come, and parks after a quiet spell; only the first line after that
// wakes it. Lines reach the output in the order they were logged, across
// threads too, so the lines of one request keep their order whatever thread
// logged each.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

// Writes all of `data`, going on after short writes and interruptions; a
// failing output loses it and the service goes on.
void WriteAll(int fd, std::string_view data);

class LineBatch {
 public:
  // What a thread does when its buffer already holds `capacity` lines.
  enum class Overflow {
    kWriteNow,  // writes every waiting line itself, as an unbuffered logger would
    kDrop,      // drops the line; the next batch starts with `dropNote(count)`
  };
  using DropNote = std::string (*)(std::size_t dropped);

  // The batch lives as long as the process: its writer thread is never joined.
  LineBatch(int fd, std::size_t capacity, Overflow overflow, DropNote dropNote = nullptr);
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // `line` is whole, with its newline.
  void Add(std::string_view line);
  // Writes every line added before the call, on the calling thread.
  void Flush();
  int Target() const { return fd_; }

  // Writes every batch of the process; runs at exit and before a fatal end.
  // A forked child leaves its parent's batches alone: their writers, and
  // perhaps their locks, stayed with the parent. A batch that drops lines
  // rather than wait for its output (standard output nobody may read) is
  // left to its own writer, and the exit waits for it kExitWait at most.
  static void FlushAll();

  static constexpr std::chrono::milliseconds kFlushEvery{10};
  static constexpr std::chrono::milliseconds kExitWait{1000};

 private:
  struct threadLines;
  threadLines& mine();
  // Takes every line numbered below the count read at its start and writes
  // them in their order; false when there was none. Callers hold flush_mu_.
  bool writeWaiting();
  // Has the writer write every line added before the call, and waits for
  // that `limit` at most; the calling thread never writes itself.
  void flushByWriter(std::chrono::milliseconds limit);
  void wakeWriter();
  void run();

  const int fd_;
  const std::size_t capacity_;
  const Overflow overflow_;
  const DropNote dropNote_;
  const uint64_t id_;  // tells this batch's per-thread buffers from another's
  const int owner_;    // the process that made it

  std::atomic<uint64_t> next_{0};  // the number of the next line, taken under the thread's own lock

  std::mutex threads_mu_;  // guards threads_
  std::vector<std::shared_ptr<threadLines>> threads_;

  std::mutex flush_mu_;  // one writer at a time, so batches leave in order

  std::mutex written_mu_;  // guards written_
  std::condition_variable written_cv_;
  uint64_t written_ = 0;  // every line numbered below it has been written

  std::atomic<bool> parked_{false};
  std::mutex park_mu_;  // guards woken_
  std::condition_variable park_cv_;
  bool woken_ = false;
};

}  // namespace logging
