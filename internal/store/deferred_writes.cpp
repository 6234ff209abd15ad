// Writes that wait for company: queued by callers that need not see them on
// disk, written together by the next lease of the connection, by a flusher
// thread once the oldest has waited `Database::kDeferredDelay`, or at Close.

#include "store/sqlite.h"

#include <system_error>

#include "eventloop/fiber.h"

namespace store {

void Database::Defer(std::unique_ptr<DeferredWrite> w) {
  std::unique_lock lock(deferred_mu_);
  if (deferred_closed_) {
    lock.unlock();
    Error closed("sql: database is closed");
    w->Finish(&closed);
    return;
  }
  bool first = deferred_.empty();
  if (first) deferred_since_ = std::chrono::steady_clock::now();
  deferred_.push_back(std::move(w));
  has_deferred_.store(true, std::memory_order_release);
  if (!flusher_.joinable()) {
    try {
      flusher_ = std::thread([this] { flushDeferred(); });
    } catch (const std::system_error&) {
      lock.unlock();
      (void)Acquire();  // no thread to wait for company: written now
      return;
    }
  }
  if (first || deferred_.size() == kDeferredBatch) deferred_cv_.notify_all();
  // Callers that outrun the disk wait while the flusher takes the backlog, so
  // the queue (and the memory it holds) stays bounded. An event loop waits on
  // a pool thread: its other connections go on meanwhile.
  auto room = [&] { return deferred_closed_ || deferred_.size() < kDeferredBacklog; };
  if (room()) return;
  if (eventloop::OnLoop()) {
    lock.unlock();
    eventloop::OffLoop([&] {
      std::unique_lock relock(deferred_mu_);
      deferred_room_.wait(relock, room);
    });
    return;
  }
  deferred_room_.wait(lock, room);
}

void Database::flushDeferred() {
  std::unique_lock lock(deferred_mu_);
  for (;;) {
    deferred_cv_.wait(lock, [&] { return deferred_closed_ || !deferred_.empty(); });
    if (deferred_closed_) return;
    deferred_cv_.wait_until(lock, deferred_since_ + kDeferredDelay, [&] {
      return deferred_closed_ || deferred_.empty() || deferred_.size() >= kDeferredBatch;
    });
    if (deferred_closed_) return;
    if (deferred_.empty()) continue;  // a lease wrote them meanwhile
    lock.unlock();
    (void)Acquire();  // the lease writes them
    lock.lock();
  }
}

void Database::stopDeferred() {
  {
    std::lock_guard lock(deferred_mu_);
    deferred_closed_ = true;
  }
  deferred_cv_.notify_all();
  deferred_room_.notify_all();
  if (flusher_.joinable() && flusher_.get_id() != std::this_thread::get_id()) flusher_.join();
}

void Database::writeDeferred() {
  if (!has_deferred_.load(std::memory_order_acquire)) return;
  std::vector<std::unique_ptr<DeferredWrite>> batch;
  {
    std::lock_guard lock(deferred_mu_);
    batch.swap(deferred_);
    has_deferred_.store(false, std::memory_order_relaxed);
  }
  deferred_room_.notify_all();
  if (batch.empty()) return;
  auto finishAll = [&](const Error* lost) {
    for (auto& w : batch) w->Finish(lost);
  };
  // The caller already holds the connection: this lease owns nothing.
  Conn c(nullptr, db_);
  if (auto r = c.ExecScript("BEGIN"); !r) return finishAll(&r.error());
  Tx tx(std::move(c), this);
  DeferredBatch shared(tx);
  for (auto& w : batch) {
    if (auto r = w->Write(shared); !r) return finishAll(&r.error());  // the Tx rolls back what is left
  }
  if (auto r = shared.writeFolds(); !r) return finishAll(&r.error());
  shared.releaseStatements();
  auto r = tx.Commit();
  finishAll(r ? nullptr : &r.error());
}

Result<Stmt*> DeferredBatch::Statement(std::string_view sql) {
  for (auto& [text, st] : statements_) {
    if (text == sql) {
      st.Reset();
      return &st;
    }
  }
  auto st = tx_.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  statements_.emplace_back(sql, std::move(*st));
  return &statements_.back().second;
}

Result<void> DeferredBatch::writeFolds() {
  for (auto& f : folds_) {
    if (auto r = f->Write(*this); !r) return r;
  }
  return {};
}

}  // namespace store
