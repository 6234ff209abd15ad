#include "eventloop/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "eventloop/worker_pool.h"

namespace eventloop {

namespace net = boost::asio;
namespace ctx = boost::context;

namespace {

// Room for the chat road's deepest JSON (the depth limit, dumped recursively)
// several times over; pages never touched cost no memory.
constexpr std::size_t kStackBytes = 512 * 1024;
// Stacks kept per thread for the next request instead of a map and unmap each.
constexpr std::size_t kSpareStacks = 64;

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Fiber stacks with a guard page below, recycled per thread: a fiber ends on
// the thread that started it, so its stack goes back to that thread's spares.
class StackCache {
 public:
  ~StackCache() {
    for (void* base : spare_) ::munmap(base, kStackBytes + pageSize());
  }
  ctx::stack_context allocate() {
    void* base;
    if (!spare_.empty()) {
      base = spare_.back();
      spare_.pop_back();
    } else {
      base = ::mmap(nullptr, kStackBytes + pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                    -1, 0);
      if (base == MAP_FAILED) throw std::bad_alloc();
      ::mprotect(base, pageSize(), PROT_NONE);  // an overflow faults instead of overwriting the heap
    }
    ctx::stack_context sc;
    sc.size = kStackBytes;
    sc.sp = static_cast<char*>(base) + pageSize() + kStackBytes;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
    void* base = static_cast<char*>(sc.sp) - kStackBytes - pageSize();
    if (spare_.size() < kSpareStacks) {
      spare_.push_back(base);
    } else {
      ::munmap(base, kStackBytes + pageSize());
    }
  }

 private:
  std::vector<void*> spare_;
};

StackCache& threadStacks() {
  thread_local StackCache cache;
  return cache;
}

struct CachedStack {
  ctx::stack_context allocate() { return threadStacks().allocate(); }
  void deallocate(ctx::stack_context& sc) noexcept { threadStacks().deallocate(sc); }
};

thread_local Fiber* running = nullptr;

// Long enough to ride out a burst of slow requests, short enough that a client
// is told "server busy" while it still waits for an answer.
std::atomic<std::chrono::milliseconds::rep> poolWaitMs{5000};

// The blocking pool: grows while every thread is busy, as the server's own.
// Destroyed at exit, which joins its threads before the process's own clean-up.
WorkerPool& blockingPool() {
  static WorkerPool pool(std::chrono::seconds(30));
  return pool;
}

}  // namespace

struct Fiber {
  ctx::fiber self;  // the suspended fiber, while it waits
  ctx::fiber back;  // the loop that resumed it, while it runs
  net::io_context* loop = nullptr;
  std::thread::id thread;  // the loop's
  std::function<void()> body;
  bool done = false;
  bool answer_in_hand = false;  // see MarkAnswerInHand
};

namespace {

void resume(Fiber* f) {
  Fiber* outer = std::exchange(running, f);
  f->self = std::move(f->self).resume();
  running = outer;
  if (f->done) delete f;
}

void suspend() {
  Fiber* f = running;
  f->back = std::move(f->back).resume();
}

}  // namespace

void Spawn(net::io_context& loop, std::function<void()> body) {
  auto* f = new Fiber;
  f->loop = &loop;
  f->thread = std::this_thread::get_id();
  f->body = std::move(body);
  f->self = ctx::fiber(std::allocator_arg, CachedStack{}, [f](ctx::fiber&& back) {
    f->back = std::move(back);
    try {
      f->body();
    } catch (const ctx::detail::forced_unwind&) {
      throw;
    } catch (...) {
      // The body promised not to throw; a fiber that did simply ends.
    }
    f->body = nullptr;
    f->done = true;
    return std::move(f->back);
  });
  resume(f);
}

bool OnLoop() { return running != nullptr; }

void MarkAnswerInHand() {
  if (running != nullptr) running->answer_in_hand = true;
}

bool AnswerInHand() { return running != nullptr && running->answer_in_hand; }

net::io_context& Loop() { return *running->loop; }

void Resumer::operator()() const {
  Fiber* f = fiber_;
  // A completion seen by the loop itself (a reply read, a part written)
  // continues the fiber at once; a waiting fiber or another thread cannot
  // switch to it and queue the switch on the loop instead.
  if (running == nullptr && f->thread == std::this_thread::get_id()) {
    resume(f);
  } else {
    net::post(*f->loop, [f] { resume(f); });
  }
}

void Await(const std::function<void(Resumer)>& start) {
  start(Resumer(running));
  suspend();
}

bool SleepFor(const platform::Context& c, std::chrono::steady_clock::duration d) {
  if (!OnLoop()) return c.SleepFor(d);
  net::steady_timer timer(Loop(), d);
  Await([&](Resumer r) { timer.async_wait([r](const boost::system::error_code&) { r(); }); });
  return !c.Done();
}

void SetPoolWait(std::chrono::milliseconds wait) { poolWaitMs.store(wait.count(), std::memory_order_relaxed); }

namespace detail {

void runOffLoop(const std::function<void()>& work) {
  std::exception_ptr thrown;
  bool busy = false;
  WorkerPool& pool = blockingPool();
  const bool patient = AnswerInHand();
  net::steady_timer give_up(Loop());
  Await([&](Resumer r) {
    auto ticket = pool.SubmitOrWait([&work, &thrown, r] {
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
      r();
    });
    if (!ticket || patient) return;
    // Only a task still in line can be withdrawn, and then nothing else will
    // resume the fiber; one already taken resumes it when done. The handler
    // may run after the fiber went on (a late expiry), when `busy` is gone:
    // the withdrawal fails first.
    give_up.expires_after(std::chrono::milliseconds(poolWaitMs.load(std::memory_order_relaxed)));
    give_up.async_wait([&pool, &busy, id = *ticket, r](const boost::system::error_code& ec) {
      if (ec || !pool.Withdraw(id)) return;
      busy = true;
      r();
    });
  });
  if (busy) throw ServerBusy();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace detail

}  // namespace eventloop
