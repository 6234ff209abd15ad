#pragma once
// Requests served on the connection's own event loop. A handler runs as a
// stackful coroutine (a fiber) on the I/O thread that read the request; where
// it would wait (an outbound call, a pause, a write to a slow client) it
// suspends, and the loop serves other connections meanwhile. Code deep in a
// call chain asks OnLoop() and waits the loop's way instead of blocking the
// thread; everything that can block and has no such way goes through OffLoop.
//
// A fiber always resumes on the thread that started it (each loop runs on one
// thread), so thread-local state stays valid across a wait. It must not hold a
// lock across one: another fiber of the same thread could then wait for that
// lock on the only thread that could release it.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/context.h"

namespace boost::asio {
class io_context;
}

namespace eventloop {

struct Fiber;

// Runs `body` as a fiber of `loop`, whose thread must be the calling one; it
// returns when the body first waits or when it ends. The body must not throw.
void Spawn(boost::asio::io_context& loop, std::function<void()> body);

// True inside a fiber, where a wait must go through the functions below.
bool OnLoop();
// The loop of the running fiber; only valid when OnLoop().
boost::asio::io_context& Loop();

// Continues a suspended fiber on its loop. Called exactly once per Await, from
// any thread: on the loop's own thread outside any fiber the fiber runs at
// once, before the call returns; anywhere else once the loop gets to it.
class Resumer {
 public:
  void operator()() const;

 private:
  friend void Await(const std::function<void(Resumer)>& start);
  explicit Resumer(Fiber* fiber) : fiber_(fiber) {}
  Fiber* fiber_;
};

// Suspends the running fiber until the Resumer handed to `start` is called.
// `start` runs on the fiber before it suspends and may call the Resumer itself.
void Await(const std::function<void(Resumer)>& start);

// A pause that does not hold the thread: a timer on a fiber, else
// Context::SleepFor. False when the context ended first.
bool SleepFor(const platform::Context& ctx, std::chrono::steady_clock::duration d);

// Thrown by OffLoop on a fiber when no pool thread came free within the wait
// (SetPoolWait): the server answers the request 503 "server busy".
class ServerBusy : public std::runtime_error {
 public:
  ServerBusy() : std::runtime_error("server busy") {}
};

// How long a fiber waits for a pool thread while every one is busy; five
// seconds unless a test shortens it.
void SetPoolWait(std::chrono::milliseconds wait);

// Marks the running fiber as holding a reply its provider already gave: from
// then on its OffLoop waits in line for a pool thread however long instead of
// answering busy, since a refusal now would throw away an answer that was paid
// for while its caller still waits. Off a fiber it does nothing.
void MarkAnswerInHand();
bool AnswerInHand();

namespace detail {
// Runs `work` on the blocking pool and waits for it; what it throws is rethrown here.
void runOffLoop(const std::function<void()>& work);
}  // namespace detail

// Work that may block (the database, a child process, a lock held by slow
// code) run on a fiber goes to a pool thread and is awaited; anywhere else it
// simply runs. Inside it OnLoop() is false, so whatever it calls waits the
// ordinary way. It never runs on the fiber itself, whose small stack and loop
// are not for it: with every pool thread busy the fiber waits in line for one,
// and throws ServerBusy when none comes free in time (unless it holds an
// answer: MarkAnswerInHand).
template <class F>
auto OffLoop(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (!OnLoop()) return work();
  if constexpr (std::is_void_v<R>) {
    detail::runOffLoop([&] { work(); });
  } else {
    std::optional<R> out;
    detail::runOffLoop([&] { out.emplace(work()); });
    return std::move(*out);
  }
}

// The most bytes one step of a chain parses, escapes or copies on its loop
// thread: a few hundred KiB take milliseconds, which every other connection of
// the loop would wait. Larger work goes through OffLoop.
inline constexpr std::size_t kLoopStepBytes = 256 * 1024;

}  // namespace eventloop
