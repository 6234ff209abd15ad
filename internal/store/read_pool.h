#pragma once
// Connections that only read, beside the one that writes: in write-ahead-log
// mode SQLite lets them read a committed snapshot while the writer goes on,
// so a busy reader no longer queues behind the answers being recorded, nor
// behind other readers.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"

struct sqlite3;

namespace store {

class Conn;

class ReadPool {
 public:
  ReadPool(std::string path, std::size_t size) : path_(std::move(path)), size_(size) {}
  ~ReadPool() { Close(); }
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // An idle connection, opened when fewer than `size` exist, else the first
  // one handed back. Fails with "sql: database is closed" after Close.
  platform::Result<Conn> Acquire();
  // Waits for the leased connections to come back, then closes them all.
  void Close();

 private:
  void giveBack(sqlite3* db);

  const std::string path_;
  const std::size_t size_;
  std::mutex mu_;  // guards the four below
  std::condition_variable returned_;
  std::vector<sqlite3*> idle_;
  std::size_t open_ = 0;  // idle and leased
  bool closed_ = false;
};

}  // namespace store
