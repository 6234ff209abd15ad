#include "logging/line_batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace logging {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

std::atomic<uint64_t> last_id{0};

std::mutex all_mu;  // guards all
std::vector<LineBatch*> all;

// A write of this size keeps whole lines together and never waits long.
constexpr std::size_t kWriteChunk = 256 * 1024;
// Quiet flushes in a row before the writer parks.
constexpr int kQuietBeforePark = 10;

}  // namespace

struct LineBatch::threadLines {
  std::mutex mu;  // guards the members below; the writer takes it only to collect
  std::string text;
  std::vector<std::pair<uint64_t, std::size_t>> ends;  // each line's number and where it ends in text
  std::size_t dropped = 0;
};

LineBatch::LineBatch(int fd, std::size_t capacity, Overflow overflow, DropNote dropNote)
    : fd_(fd), capacity_(capacity), overflow_(overflow), dropNote_(dropNote), id_(++last_id), owner_(::getpid()) {
  {
    std::lock_guard lock(all_mu);
    if (all.empty()) std::atexit(&LineBatch::FlushAll);
    all.push_back(this);
  }
  std::thread([this] { run(); }).detach();
}

LineBatch::threadLines& LineBatch::mine() {
  // A thread's buffers, by batch. A thread that ends leaves its last lines to
  // the writer, which holds the buffer too.
  thread_local std::vector<std::pair<uint64_t, std::shared_ptr<threadLines>>> buffers;
  for (auto& [id, lines] : buffers) {
    if (id == id_) return *lines;
  }
  auto lines = std::make_shared<threadLines>();
  {
    std::lock_guard lock(threads_mu_);
    threads_.push_back(lines);
  }
  buffers.emplace_back(id_, lines);
  return *lines;
}

void LineBatch::Add(std::string_view line) {
  threadLines& t = mine();
  {
    std::unique_lock lock(t.mu);
    if (t.ends.size() >= capacity_) {
      if (overflow_ == Overflow::kDrop) {
        ++t.dropped;
        return;
      }
      lock.unlock();
      Flush();
      lock.lock();
    }
    // Numbered under the buffer's lock: a writer that has read the count
    // finds every line numbered below it already in its buffer.
    uint64_t n = next_.fetch_add(1, std::memory_order_relaxed);
    t.text.append(line);
    t.ends.emplace_back(n, t.text.size());
  }
  wakeWriter();
}

void LineBatch::wakeWriter() {
  if (parked_.load() && parked_.exchange(false)) {
    {
      std::lock_guard lock(park_mu_);
      woken_ = true;
    }
    park_cv_.notify_one();
  }
}

void LineBatch::flushByWriter(std::chrono::milliseconds limit) {
  const uint64_t target = next_.load();
  wakeWriter();
  std::unique_lock lock(written_mu_);
  written_cv_.wait_for(lock, limit, [&] { return written_ >= target; });
}

void LineBatch::Flush() {
  std::lock_guard lock(flush_mu_);
  writeWaiting();
}

void LineBatch::FlushAll() {
  std::vector<LineBatch*> batches;
  {
    std::lock_guard lock(all_mu);
    batches = all;
  }
  for (auto* b : batches) {
    if (b->owner_ != ::getpid()) continue;
    if (b->overflow_ == Overflow::kDrop) {
      b->flushByWriter(kExitWait);
    } else {
      b->Flush();
    }
  }
}

bool LineBatch::writeWaiting() {
  const uint64_t end = next_.load(std::memory_order_relaxed);
  std::vector<std::shared_ptr<threadLines>> threads;
  {
    std::lock_guard lock(threads_mu_);
    // A buffer held by nobody else belongs to a thread that has ended; once
    // empty it is let go.
    std::erase_if(threads_, [](const std::shared_ptr<threadLines>& t) {
      std::lock_guard tl(t->mu);
      return t.use_count() == 1 && t->ends.empty() && t->dropped == 0;
    });
    threads = threads_;
  }

  struct taken {
    std::string text;
    std::vector<std::pair<uint64_t, std::size_t>> ends;
  };
  std::vector<taken> parts;
  std::size_t dropped = 0;
  for (auto& t : threads) {
    std::lock_guard lock(t->mu);
    dropped += std::exchange(t->dropped, 0);
    auto cut = std::find_if(t->ends.begin(), t->ends.end(), [&](const auto& e) { return e.first >= end; });
    if (cut == t->ends.begin()) continue;
    taken p;
    if (cut == t->ends.end()) {
      p.text.swap(t->text);
      p.ends.swap(t->ends);
    } else {
      std::size_t bytes = std::prev(cut)->second;
      p.text = t->text.substr(0, bytes);
      t->text.erase(0, bytes);
      p.ends.assign(t->ends.begin(), cut);
      t->ends.erase(t->ends.begin(), cut);
      for (auto& e : t->ends) e.second -= bytes;
    }
    parts.push_back(std::move(p));
  }
  // Lines numbered below `end` that are in no buffer any more were written
  // by an earlier call: this one's writes complete them.
  auto written = [&] {
    {
      std::lock_guard lock(written_mu_);
      written_ = std::max(written_, end);
    }
    written_cv_.notify_all();
  };
  if (parts.empty() && dropped == 0) {
    written();
    return false;
  }

  std::string out;
  if (dropped > 0 && dropNote_) out = dropNote_(dropped);
  if (parts.size() == 1) {
    out += parts.front().text;
  } else {
    // Each part is in order already: merge them by line number.
    struct line {
      uint64_t n;
      std::size_t part, begin, end;
    };
    std::vector<line> lines;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::size_t begin = 0;
      for (const auto& [n, stop] : parts[i].ends) {
        lines.push_back({n, i, begin, stop});
        begin = stop;
      }
    }
    std::sort(lines.begin(), lines.end(), [](const line& a, const line& b) { return a.n < b.n; });
    for (const auto& l : lines) out.append(parts[l.part].text, l.begin, l.end - l.begin);
  }
  // Whole lines per write() keep them apart from other writers of the output.
  std::string_view rest(out);
  while (!rest.empty()) {
    std::size_t n = rest.size();
    if (n > kWriteChunk) n = rest.rfind('\n', kWriteChunk) + 1;
    if (n == 0 || n > rest.size()) n = rest.size();
    WriteAll(fd_, rest.substr(0, n));
    rest.remove_prefix(n);
  }
  written();
  return true;
}

void LineBatch::run() {
  int quiet = 0;
  for (;;) {
    std::this_thread::sleep_for(kFlushEvery);
    bool wrote;
    {
      std::lock_guard lock(flush_mu_);
      wrote = writeWaiting();
    }
    quiet = wrote ? 0 : quiet + 1;
    if (quiet < kQuietBeforePark) continue;
    // Parks, then looks once more: a line added before the flag was up is
    // written now, any later one wakes the writer.
    parked_.store(true);
    {
      std::lock_guard lock(flush_mu_);
      wrote = writeWaiting();
    }
    if (wrote) {
      parked_.store(false);
      quiet = 0;
      continue;
    }
    std::unique_lock lock(park_mu_);
    park_cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
    quiet = 0;
  }
}

}  // namespace logging
