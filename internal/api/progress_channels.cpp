/*
 * Implements a bounded blocking hand-off between one progress writer and one stream reader, plus a
 * locked table of the queues open per session. A single mutex and condition variable serve every
 * wait: Push waits for room, Next waits for a report or the close. Each state change notifies all
 * waiters, so both sides recheck their own condition.
 */
#include "api/progress_channels.h"

namespace api {

void ProgressQueue::Push(benchmark::TestProgress report) {
  std::unique_lock lock(mu_);
  // Abandon also wakes a blocked Push, which then drops its report instead of queueing it.
  changed_.wait(lock, [&] { return items_.size() < capacity_ || abandoned_; });
  if (abandoned_) return;
  items_.push_back(std::move(report));
  changed_.notify_all();
}

void ProgressQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

void ProgressQueue::Abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  items_.clear();
  changed_.notify_all();
}

ProgressQueue::Pop ProgressQueue::Next(std::chrono::steady_clock::time_point until, benchmark::TestProgress& out) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_until(lock, until, [&] { return !items_.empty() || closed_; })) return Pop::kTimeout;
  // The close is seen only once the queued reports have drained.
  if (items_.empty()) return Pop::kClosed;
  out = std::move(items_.front());
  items_.pop_front();
  // Wakes a Push that is waiting for room.
  changed_.notify_all();
  return Pop::kReport;
}

void ProgressChannels::Add(const std::string& session, std::shared_ptr<ProgressQueue> queue) {
  std::lock_guard lock(progressMutex);
  progressChannels[session].push_back(std::move(queue));
}

void ProgressChannels::Remove(const std::string& session) {
  std::lock_guard lock(progressMutex);
  // Drops every queue of the session at once.
  progressChannels.erase(session);
}

size_t ProgressChannels::Size() const {
  std::lock_guard lock(progressMutex);
  return progressChannels.size();
}

ProgressChannels& progressChannels() {
  static ProgressChannels table;
  return table;
}

}  // namespace api
