#include "llm/loop_transfers.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "eventloop/fiber.h"

namespace llm {

namespace net = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How often waiting transfers look at their contexts: a hang-up or a deadline
// ends a silent transfer within this time.
constexpr auto kContextPoll = std::chrono::milliseconds(10);
// Passes over the ready sockets before the loop gets its turn again.
constexpr int kPassesPerWake = 4;
// And the time they may take: one socket action reads up to a couple of
// megabytes, and dozens of long replies arriving at once would otherwise hold
// the loop, and every connection it serves, for seconds.
constexpr auto kWakeBudget = std::chrono::milliseconds(2);
// Idle connections a loop keeps for reuse. libcurl's own bound grows with the
// transfers it has seen, so a burst would leave hundreds of descriptors open.
constexpr long kIdleConnections = 16;

// libcurl asks for readiness socket by socket and may leave data unread
// between its calls, which an edge-triggered watch would never report again.
// The sockets therefore sit in a level-triggered epoll set of their own, and
// the loop watches that set's descriptor: it is readable while any socket in
// it is ready, and each wake-up drains the set.
class LoopTransfers {
 public:
  explicit LoopTransfers(net::io_context& loop)
      : multi_(curl_multi_init()), watch_(loop), curl_timer_(loop), context_timer_(loop) {
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set >= 0) {
      watch_.assign(set);
    } else {
      out_of_descriptors_ = errno == EMFILE || errno == ENFILE;
    }
    if (multi_ != nullptr) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
      curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
    }
  }
  ~LoopTransfers() {
    error_code ec;
    curl_timer_.cancel();
    context_timer_.cancel();
    watch_.close(ec);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // False when set-up failed; nothing was ever added then.
  bool Ready() const { return multi_ != nullptr && watch_.is_open(); }

  LoopOutcome Perform(CURL* easy, const platform::Context& ctx) {
    LoopOutcome out;
    if (!Ready()) {
      out.out_of_descriptors = out_of_descriptors_;
      return out;
    }
    Waiting w{easy, &ctx, std::nullopt, false, std::nullopt};
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &w);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return out;
    out.started = true;
    waiting_.push_back(&w);
    watchContexts();
    if (!active_) watchSockets();
    eventloop::Await([&](eventloop::Resumer r) { w.resume.emplace(r); });
    out.result = w.result;
    out.cancelled = w.cancelled;
    return out;
  }

 private:
  struct Waiting {
    CURL* easy;
    const platform::Context* ctx;
    std::optional<CURLcode> result;
    bool cancelled = false;
    std::optional<eventloop::Resumer> resume;
  };

  static int onSocket(CURL*, curl_socket_t s, int what, void* self_ptr, void* known) {
    auto* self = static_cast<LoopTransfers*>(self_ptr);
    int set = self->watch_.native_handle();
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(set, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (known == nullptr) {
      if (::epoll_ctl(set, EPOLL_CTL_ADD, s, &ev) != 0) ::epoll_ctl(set, EPOLL_CTL_MOD, s, &ev);
      curl_multi_assign(self->multi_, s, self);
    } else {
      ::epoll_ctl(set, EPOLL_CTL_MOD, s, &ev);
    }
    return 0;
  }

  // libcurl moves its deadline several times per transfer. Setting the loop's
  // timer each time would cost a system call each (the earliest timer is a
  // kernel timer), so the timer is only ever brought forward; one that fires
  // early finds the deadline later and waits again. "Now" goes to the loop's
  // queue instead of a timer. libcurl must not be re-entered from here: the
  // action always runs from the loop.
  static int onTimer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<LoopTransfers*>(self_ptr);
    if (timeout_ms < 0) {
      self->curl_due_.reset();
      return 0;
    }
    if (timeout_ms == 0) {
      self->curl_due_.reset();
      if (!self->kick_posted_) {
        self->kick_posted_ = true;
        net::post(self->watch_.get_executor(), [self] {
          self->kick_posted_ = false;
          self->timeoutAction();
        });
      }
      return 0;
    }
    auto due = Clock::now() + std::chrono::milliseconds(timeout_ms);
    self->curl_due_ = due;
    if (!self->timer_armed_ || due < self->timer_at_) self->armTimer(due);
    return 0;
  }

  void armTimer(Clock::time_point at) {
    timer_armed_ = true;
    timer_at_ = at;
    curl_timer_.expires_at(at);
    curl_timer_.async_wait([this](const error_code& ec) {
      if (ec) return;  // moved forward: the newer wait owns the timer
      timer_armed_ = false;
      if (!curl_due_) return;
      if (*curl_due_ > Clock::now()) {
        armTimer(*curl_due_);
        return;
      }
      curl_due_.reset();
      timeoutAction();
    });
  }

  void timeoutAction() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    collectDone();
  }

  // `active_` while a watch or a pass is pending: there is only ever one.
  void watchSockets() {
    active_ = true;
    watch_.async_wait(net::posix::stream_descriptor::wait_read, [this](const error_code& ec) {
      if (ec) {
        active_ = false;
        return;
      }
      onReady();
    });
  }

  void onReady() {
    std::array<epoll_event, 64> ready;
    const auto until = Clock::now() + kWakeBudget;
    for (int pass = 0; pass < kPassesPerWake && Clock::now() < until; ++pass) {
      int n = ::epoll_wait(watch_.native_handle(), ready.data(), static_cast<int>(ready.size()), 0);
      if (n <= 0) {
        if (waiting_.empty()) {
          active_ = false;
        } else {
          watchSockets();
        }
        return;
      }
      for (int i = 0; i < n; ++i) {
        int mask = 0;
        if (ready[i].events & EPOLLIN) mask |= CURL_CSELECT_IN;
        if (ready[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
        if (ready[i].events & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(multi_, ready[i].data.fd, mask, &running);
        // The sockets left are still ready at the next pass: their events are level-triggered.
        if (Clock::now() >= until) break;
      }
      collectDone();
    }
    // Still busy: let the loop serve others before the next pass.
    net::post(watch_.get_executor(), [this] { onReady(); });
  }

  void collectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      void* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      auto* w = static_cast<Waiting*>(priv);
      curl_multi_remove_handle(multi_, easy);
      w->result = code;
      finish(w);
    }
  }

  // The fiber may go on at once and end the record `w` lives in.
  void finish(Waiting* w) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), w));
    eventloop::Resumer resume = *w->resume;
    resume();
  }

  void watchContexts() {
    if (context_watch_) return;
    context_watch_ = true;
    context_timer_.expires_after(kContextPoll);
    context_timer_.async_wait([this](const error_code& ec) {
      context_watch_ = false;
      if (ec) return;
      std::vector<Waiting*> ended;
      for (Waiting* w : waiting_) {
        if (w->ctx->Done()) ended.push_back(w);
      }
      for (Waiting* w : ended) {
        // An unfinished transfer leaves with its connection closed, so the
        // peer sees the hang-up at once.
        curl_multi_remove_handle(multi_, w->easy);
        w->cancelled = true;
        finish(w);
      }
      if (!waiting_.empty()) watchContexts();
    });
  }

  CURLM* multi_;
  net::posix::stream_descriptor watch_;
  net::steady_timer curl_timer_;
  std::optional<Clock::time_point> curl_due_;  // libcurl's deadline, when it has one
  Clock::time_point timer_at_;                 // where curl_timer_ is set, while armed
  bool timer_armed_ = false;
  bool kick_posted_ = false;
  net::steady_timer context_timer_;
  std::vector<Waiting*> waiting_;
  bool active_ = false;
  bool context_watch_ = false;
  bool out_of_descriptors_ = false;  // the epoll set could not be had for want of a descriptor
};

}  // namespace

LoopOutcome PerformOnLoop(CURL* easy, const platform::Context& ctx) {
  thread_local std::unique_ptr<LoopTransfers> transfers;
  // A set-up that failed (a descriptor storm at the loop's first transfer) is
  // tried again by the next transfer instead of leaving the loop without any.
  if (!transfers || !transfers->Ready()) transfers = std::make_unique<LoopTransfers>(eventloop::Loop());
  return transfers->Perform(easy, ctx);
}

}  // namespace llm
