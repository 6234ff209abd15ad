#pragma once
// Numbers the distinct keys of a list in order of first sight, without a heap
// node per key: the ranking and the pool group thousands of ids per request.
// The keys are views; what they point into must outlive the groups.

#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace selection {

class KeyGroups {
 public:
  explicit KeyGroups(size_t expected)
      : slots_(std::bit_ceil(2 * expected + 2), 0), mask_(slots_.size() - 1) {
    keys_.reserve(expected);
  }

  // The group of `key`, and whether this call opened it (its number is then
  // the count of groups before it).
  std::pair<size_t, bool> Insert(std::string_view key) {
    size_t at = std::hash<std::string_view>{}(key) & mask_;
    while (uint32_t slot = slots_[at]) {
      if (keys_[slot - 1] == key) return {slot - 1, false};
      at = (at + 1) & mask_;
    }
    if (2 * (keys_.size() + 1) > slots_.size()) {
      grow();
      return Insert(key);
    }
    keys_.push_back(key);
    slots_[at] = static_cast<uint32_t>(keys_.size());
    return {keys_.size() - 1, true};
  }

  // The group of `key`, or -1 when it has none.
  std::ptrdiff_t Find(std::string_view key) const {
    size_t at = std::hash<std::string_view>{}(key) & mask_;
    while (uint32_t slot = slots_[at]) {
      if (keys_[slot - 1] == key) return static_cast<std::ptrdiff_t>(slot - 1);
      at = (at + 1) & mask_;
    }
    return -1;
  }

  size_t size() const { return keys_.size(); }

 private:
  void grow() {
    std::vector<std::string_view> keys = std::move(keys_);
    slots_.assign(slots_.size() * 2, 0);
    mask_ = slots_.size() - 1;
    keys_.clear();
    keys_.reserve(keys.size() * 2);
    for (std::string_view k : keys) Insert(k);
  }

  std::vector<uint32_t> slots_;  // 1 + group number, 0 for empty
  size_t mask_;
  std::vector<std::string_view> keys_;  // by group number
};

}  // namespace selection
