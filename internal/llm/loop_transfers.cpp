#include "llm/loop_transfers.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// How often waiting transfers look at their contexts: a hang-up or a deadline
// ends a silent transfer within this time.
constexpr auto kContextPoll = std::chrono::milliseconds(10);
// Passes over the ready sockets before the loop gets its turn again.
constexpr int kPassesPerWake = 4;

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
    if (set >= 0) watch_.assign(set);
    if (multi_ != nullptr) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
      curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
  }
  ~LoopTransfers() {
    error_code ec;
    curl_timer_.cancel();
    context_timer_.cancel();
    watch_.close(ec);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  LoopOutcome Perform(CURL* easy, const platform::Context& ctx) {
    LoopOutcome out;
    if (multi_ == nullptr || !watch_.is_open()) return out;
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

  static int onTimer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<LoopTransfers*>(self_ptr);
    if (timeout_ms < 0) {
      self->curl_timer_.cancel();
      return 0;
    }
    // libcurl must not be re-entered from here: the action runs from the loop.
    self->curl_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->curl_timer_.async_wait([self](const error_code& ec) {
      if (ec) return;
      int running = 0;
      curl_multi_socket_action(self->multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      self->collectDone();
    });
    return 0;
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
    for (int pass = 0; pass < kPassesPerWake; ++pass) {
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

  void finish(Waiting* w) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), w));
    (*w->resume)();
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
  net::steady_timer context_timer_;
  std::vector<Waiting*> waiting_;
  bool active_ = false;
  bool context_watch_ = false;
};

}  // namespace

LoopOutcome PerformOnLoop(CURL* easy, const platform::Context& ctx) {
  thread_local std::unique_ptr<LoopTransfers> transfers;
  if (!transfers) transfers = std::make_unique<LoopTransfers>(eventloop::Loop());
  return transfers->Perform(easy, ctx);
}

}  // namespace llm
