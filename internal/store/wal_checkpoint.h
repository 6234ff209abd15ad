#pragma once
// Copies the write-ahead log back into the database file on a connection and
// thread of its own, so the connection that writes the answers never stops to
// do it; and keeps the log's size bounded when readers hold the copy back.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/error.h"

struct sqlite3;

namespace store {

class WalCheckpointer {
 public:
  // Opens its connection to the file at `path` and starts its thread.
  static platform::Result<std::unique_ptr<WalCheckpointer>> Open(const std::string& path);
  // Stops the thread, letting a checkpoint in progress finish, and closes the connection.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // The writer's commit hook: the log now holds `pages` pages. Wakes the
  // thread only once the log has grown by kCheckpointPages since the last copy.
  void LogGrew(int pages);

  static constexpr int kCheckpointPages = 1000;  // SQLite's own default step
  // Past this, a copy waits for the readers to leave the log and restarts it,
  // holding new writes back meanwhile, so the log cannot grow without bound.
  static constexpr int kMaxLogPages = 16 * kCheckpointPages;

 private:
  explicit WalCheckpointer(sqlite3* db);
  void run();

  sqlite3* db_;
  std::mutex mu_;  // guards the three below
  std::condition_variable wake_;
  int pages_ = 0;       // the log's size at the writer's last commit
  int copied_ = 0;      // the log's size when the last copy started
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace store
