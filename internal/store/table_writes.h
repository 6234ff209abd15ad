#pragma once
// Write counters of the tables whose rows are copied into memory on the request
// path, raised by the connection itself (SQLite's update hook) so that no
// writer can forget to report a change, and the copies that use them. A copy
// remembers the count it was read under and is stale once the count has moved.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace store {

enum class WatchedTable { kUsers, kUserAPIKeys, kUserPrefs, kModels, kArtificialAnalysisModels, kCount };

// Rises with every row inserted, updated or deleted in the table by a
// connection of this process, and with every schema change. Read it before
// reading the rows it guards: a change that lands in between then only makes
// the copy look stale.
uint64_t TableWriteCount(WatchedTable t);

// Values read from one database under a write count, by key. A value is
// handed out only for the same database and count; the copy is small and
// bounded, and starts over when full.
template <class V>
class VersionedCache {
 public:
  std::optional<V> Get(const std::string& key, uint64_t database, uint64_t count) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.database != database || it->second.count != count) {
      entries_.erase(it);
      return std::nullopt;
    }
    return it->second.value;
  }
  void Put(const std::string& key, uint64_t database, uint64_t count, V value) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(key, entry{database, count, std::move(value)});
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  struct entry {
    uint64_t database;  // Database::ID
    uint64_t count;     // the table's write count when it was read
    V value;
  };
  std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, entry> entries_;
};

}  // namespace store
