// The socket side of the HTTP server: one coroutine per connection on a few I/O
// threads, the request's chain on the worker pool, inline, or as a fiber on the
// connection's own loop, a watch on the socket that cancels the request's
// context when the client hangs up, and the graceful drain at shut-down.
//
// Hostile or broken clients: the parser is fed by hand so that nothing it throws
// (a field too long for it) escapes the connection; a request head must arrive
// within the header time-out and its body within the body time-out (replies
// have none: provider calls and streams run long, but a write of one that
// moves no byte within the write limit closes the connection); a request the server cannot
// parse or take gets a plain 4xx/5xx and the connection closes. Connections,
// incoming and outbound together, are capped below the descriptor limit: past
// the cap a few spare ones are still read, briefly, so that inline routes such
// as /health keep answering while everything else is refused busy; past the
// spares a connection is closed at once. A client that shuts its write side after its request still gets the
// reply, except from a chain on a fiber (see Session::Watch); a reset or a
// failed write cancels it.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "eventloop/fiber.h"
#include "eventloop/outbound_sockets.h"
#include "eventloop/worker_pool.h"
#include "httpserver/asio.h"
#include "httpserver/middleware.h"
#include "httpserver/server.h"
#include "platform/limits.h"
#include "platform/loop_check.h"
#include "platform/text.h"
#include "platform/timeutil.h"

namespace httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kLingerAfterOverflow = std::chrono::seconds(5);
// The most of a shut-down's time kept for cancelled requests to unwind.
constexpr auto kUnwindReserve = std::chrono::seconds(4);
// How long a spare connection past the cap may take over its request.
constexpr auto kSpareRequestTimeout = std::chrono::seconds(2);
constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kReadChunk = 16 * 1024;

using RequestParser = http::request_parser<http::string_body>;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Chunked is the only transfer coding this server decodes.
bool unsupportedTransferCoding(std::string_view value) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!coding.empty() && !platform::EqualFoldASCII(coding, "chunked")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Descriptors kept back from connections for the database, logs, outbound
// calls and child processes; a share of them serves the spare connections.
struct ConnectionLimits {
  std::size_t served;
  std::size_t spare;
};
ConnectionLimits limitsFor(std::size_t descriptors) {
  std::size_t reserve = std::min<std::size_t>(1024, descriptors / 4);
  return {std::max<std::size_t>(16, descriptors - reserve), std::max<std::size_t>(4, reserve / 4)};
}

}  // namespace

class Session;

struct HttpServer::Impl {
  Impl(const Engine& e, eventloop::WorkerPool::Starter starter)
      : engine(e), pool(std::chrono::seconds(30), eventloop::WorkerPool::kDefaultMaxThreads, std::move(starter)) {
    auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
    requests_root = ctx;
    cancel_requests = cancel;
  }

  net::awaitable<void> acceptLoop();
  // Moves `active` or `running` under the lock; a decrease wakes the shut-down wait.
  void count(int Impl::*counter, int delta);
  bool closing() {
    std::lock_guard lock(mu);
    return closed;
  }
  void forEachSession(void (Session::*what)());
  void stopIo();
  platform::Result<void> shutdown(const platform::Context& ctx);
  static std::vector<std::unique_ptr<net::io_context>> makeContexts() {
    std::vector<std::unique_ptr<net::io_context>> out;
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }

  const Engine& engine;

  std::mutex mu;  // guards everything below up to the I/O context
  std::condition_variable cv;
  std::chrono::milliseconds header_timeout = HttpServer::kDefaultHeaderTimeout;
  std::chrono::milliseconds body_timeout = HttpServer::kDefaultBodyTimeout;
  std::chrono::milliseconds write_timeout = HttpServer::kDefaultWriteTimeout;
  ConnectionLimits connections = limitsFor(platform::OpenFileLimit());
  bool listening = false;
  bool closed = false;
  bool io_stopped = false;
  int port = 0;
  int active = 0;   // requests from their first byte to the end of their reply
  int running = 0;  // handler chains started and not yet returned
  std::vector<std::thread> threads;
  std::map<Session*, std::weak_ptr<Session>> sessions;

  platform::Context requests_root = platform::Context::Background();
  std::function<void()> cancel_requests;
  // One single-threaded context per I/O thread: a connection stays on one
  // thread, so its handlers never need a strand or wake another thread.
  // Sessions left in these contexts die with them and still touch `mu`, so they come after.
  std::vector<std::unique_ptr<net::io_context>> ios = makeContexts();
  std::size_t next_io = 0;  // round robin over ios; only the accept loop uses it
  net::io_context& io = *ios.front();
  std::optional<tcp::acceptor> acceptor;
  // The accept loop and the close at shut-down both run here, never at once.
  net::strand<net::io_context::executor_type> accept_strand = net::make_strand(io);
  // Last member, destroyed first: its destructor waits for chains still running.
  eventloop::WorkerPool pool;
};

// A request whose chain runs on the worker pool or as a fiber; it carries the
// streamed parts of the reply from the chain to the connection's coroutine.
class Exchange : public ResponseStream {
 public:
  struct Part {
    bool head = false;
    int status = 0;
    HeaderList headers;
    std::string data;
  };

  Exchange(std::shared_ptr<Session> session, RequestContext c, std::function<void()> cancel, bool run_inline)
      : session_(std::move(session)), c(std::move(c)), cancel_ctx(std::move(cancel)), inline_(run_inline) {}

  bool Begin(int status, const HeaderList& headers) override { return push(Part{true, status, headers, {}}); }
  bool Chunk(std::string data) override { return push(Part{false, 0, {}, std::move(data)}); }

  void finish();
  // Called by the coroutine once a part is on the wire (or lost).
  void partWritten(bool gone_now) {
    std::optional<eventloop::Resumer> wake;
    {
      std::lock_guard lock(mu);
      ++written;
      if (gone_now) gone = true;
      wake = takeWaiter();
    }
    cv.notify_all();
    if (wake) (*wake)();
  }
  void markGone() {
    std::optional<eventloop::Resumer> wake;
    {
      std::lock_guard lock(mu);
      gone = true;
      wake = takeWaiter();
    }
    cv.notify_all();
    if (wake) (*wake)();
    cancel_ctx();
  }

  std::shared_ptr<Session> session_;
  RequestContext c;
  std::function<void()> cancel_ctx;
  const bool inline_;

  std::mutex mu;  // guards parts, queued, written, done, gone
  std::condition_variable cv;
  std::deque<Part> parts;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  bool done = false;
  bool gone = false;
  // A chain on a fiber waiting for its part to be written, and for which.
  std::optional<eventloop::Resumer> waiter;
  std::uint64_t waited_for = 0;

 private:
  bool push(Part part);
  std::optional<eventloop::Resumer> takeWaiter() {
    if (!waiter || (written < waited_for && !gone)) return std::nullopt;
    return std::exchange(waiter, std::nullopt);
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& server, tcp::socket sock, bool spare)
      : server_(server),
        spare_(spare),
        sock_(std::move(sock)),
        signal_(sock_.get_executor()),
        linger_(sock_.get_executor()),
        head_timer_(sock_.get_executor()) {}
  ~Session() {
    std::lock_guard lock(server_.mu);
    server_.sessions.erase(this);
  }

  static net::awaitable<void> Serve(std::shared_ptr<Session> self);
  tcp::socket::executor_type executor() { return sock_.get_executor(); }
  void setNoDelay() {
    error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
  }

  // Both run on the session's I/O thread.
  void closeIfIdle() {
    if (idle_) close();
  }
  void close() {
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  void notify() {
    net::post(sock_.get_executor(), [self = shared_from_this()] { self->signal_.cancel(); });
  }
  // The peer's address, asked of the kernel once per connection.
  const std::string& remoteIP() {
    if (!remote_ip_) {
      error_code ec;
      auto remote = sock_.remote_endpoint(ec);
      remote_ip_ = ec ? std::string() : remote.address().to_string();
    }
    return *remote_ip_;
  }

 private:
  net::awaitable<bool> serveOne();
  std::chrono::milliseconds limit(std::chrono::milliseconds normal) const {
    return spare_ ? std::min<std::chrono::milliseconds>(normal, kSpareRequestTimeout) : normal;
  }
  net::awaitable<void> waitSignal() {
    error_code ec;
    signal_.expires_at(net::steady_timer::time_point::max());
    co_await signal_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  // What the watch on the socket makes of the client's end of file while the
  // chain runs: a half-close to be answered, or, on a fiber (a chat waiting
  // on its provider, where a client that closed its connection normally must
  // not keep the call running), a hang-up like a reset.
  enum class Watch { kHalfCloseAnswered, kEndIsHangUp, kDrain };
  void watch(const std::shared_ptr<Exchange>& ex, Watch how);
  // Closes the connection unless what it waits for (the next request head,
  // the body) is in within `limit`.
  void armHeadTimer(std::chrono::milliseconds limit);
  void disarmHeadTimer() {
    ++head_generation_;
    head_timer_.cancel();
  }
  net::awaitable<error_code> readInto(RequestParser& parser, bool whole);
  template <class ConstBuffers>
  net::awaitable<bool> send(ConstBuffers buffers);
  net::awaitable<void> rejectMalformed(error_code ec);
  net::awaitable<void> replyAndClose(std::string_view status);
  net::awaitable<bool> writePart(Exchange::Part& part, unsigned version, bool keep_alive);
  net::awaitable<bool> writeReply(RequestContext& c, unsigned version, bool keep_alive, bool head_only);

  HttpServer::Impl& server_;
  const bool spare_;  // past the connection cap: one quick request, inline routes only
  tcp::socket sock_;
  net::steady_timer signal_;
  net::steady_timer linger_;
  net::steady_timer head_timer_;
  std::uint64_t head_generation_ = 0;
  beast::flat_buffer buf_;
  std::array<char, 4096> scratch_{};
  bool idle_ = true;  // no request complete (head and body): shut-down may close the connection
  bool counted_ = false;  // this connection's request is in the server's `active` count
  bool watching_ = false;
  bool peer_done_ = false;  // the client shut its write side
  std::optional<std::string> remote_ip_;
};

bool Exchange::push(Part part) {
  std::unique_lock lock(mu);
  if (gone) return false;
  parts.push_back(std::move(part));
  std::uint64_t mine = ++queued;
  lock.unlock();
  session_->notify();
  if (inline_) return true;  // the coroutine itself is running the chain: it writes afterwards
  if (eventloop::OnLoop()) {
    eventloop::Await([&](eventloop::Resumer r) {
      std::lock_guard relock(mu);
      if (written >= mine || gone) {
        r();
      } else {
        waiter = r;
        waited_for = mine;
      }
    });
    std::lock_guard relock(mu);
    return written >= mine && !gone;
  }
  lock.lock();
  cv.wait(lock, [&] { return written >= mine || gone; });
  return written >= mine && !gone;
}

void Exchange::finish() {
  {
    std::lock_guard lock(mu);
    done = true;
  }
  session_->notify();
}

namespace {

// The chain, with a last net under it: the recovery middleware catches what
// handlers throw, this catches what middleware itself throws.
void runChain(RequestContext& c) {
  try {
    c.Run();
    c.FinishStream();
  } catch (const eventloop::ServerBusy&) {
    if (!c.Written()) c.AbortWithStatusJSON(503, {{"error", "server busy"}});
  } catch (...) {
    if (!c.Written()) c.AbortWithStatus(500);
  }
}

IncomingRequest toIncoming(http::request<http::string_body>& req, const std::string& remote_ip, bool overflow) {
  IncomingRequest in;
  in.method = std::string(req.method_string());
  in.target = std::string(req.target());
  std::string_view target = in.target;
  // Absolute-form targets ("http://host/path") carry the path after the authority.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    std::size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  std::size_t q = target.find('?');
  in.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) in.raw_query = std::string(target.substr(q + 1));
  in.path = PathUnescape(in.raw_path);
  in.host = std::string(req[http::field::host]);
  in.remote_ip = remote_ip;
  for (const auto& f : req) in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  if (!overflow) in.body = std::move(req.body());  // an upload is held once, not twice
  in.body_overflow = overflow;
  return in;
}

}  // namespace

net::awaitable<void> Session::Serve(std::shared_ptr<Session> self) {
  Session& s = *self;
  for (;;) {
    s.idle_ = true;
    if (s.server_.closing()) break;
    s.armHeadTimer(s.limit(s.server_.header_timeout));
    if (s.buf_.size() == 0) {
      error_code ec;
      co_await s.sock_.async_wait(tcp::socket::wait_read, net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
    }
    bool again = false;
    try {
      again = co_await s.serveOne();
    } catch (...) {
      // Whatever one connection throws ends that connection only.
      again = false;
    }
    s.disarmHeadTimer();
    if (s.counted_) s.server_.count(&HttpServer::Impl::active, -1);
    s.counted_ = false;
    if (!again) break;
  }
  s.disarmHeadTimer();
  s.close();
}

void Session::armHeadTimer(std::chrono::milliseconds limit) {
  std::uint64_t generation = ++head_generation_;
  head_timer_.expires_after(limit);
  head_timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
    if (!ec && generation == self->head_generation_) self->close();
  });
}

// Feeds the parser from the socket until it has the head (or, with `whole`, the
// whole request). Beast's own read lets the parser's length_error ("field value
// too large") escape through the I/O thread, which ends the process; here it
// becomes header_limit, answered 431.
net::awaitable<error_code> Session::readInto(RequestParser& parser, bool whole) {
  error_code ec;
  for (;;) {
    if (whole ? parser.is_done() : parser.is_header_done()) co_return error_code{};
    bool need_more = buf_.size() == 0;
    if (!need_more) {
      std::size_t used = 0;
      try {
        used = parser.put(buf_.data(), ec);
      } catch (const std::length_error&) {
        co_return http::error::header_limit;
      }
      buf_.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        need_more = true;
      } else if (ec) {
        co_return ec;
      } else {
        need_more = used == 0;
      }
    }
    if (!need_more) continue;
    std::size_t n = co_await sock_.async_read_some(buf_.prepare(kReadChunk), net::redirect_error(net::use_awaitable, ec));
    buf_.commit(n);
    if (ec == net::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);
      if (ec) co_return ec;
      continue;
    }
    if (ec) co_return ec;
  }
}

void Session::watch(const std::shared_ptr<Exchange>& ex, Watch how) {
  watching_ = true;
  sock_.async_read_some(net::buffer(scratch_), [self = shared_from_this(), ex, how](error_code ec, std::size_t n) {
    if (!ec && how == Watch::kDrain) {
      self->watch(ex, how);  // an oversized body nobody will read: discard it
      return;
    }
    self->watching_ = false;
    if (!ec) {
      // The next request arrived early: keep it for the parser and stop watching.
      self->buf_.commit(net::buffer_copy(self->buf_.prepare(n), net::buffer(self->scratch_.data(), n)));
    } else if (ec == net::error::eof && how != Watch::kEndIsHangUp) {
      // A half-close after a complete request: the client still reads the reply.
      self->peer_done_ = true;
    } else if (ec != net::error::operation_aborted) {
      ex->markGone();
    }
    self->signal_.cancel();
  });
}

// Every write of a reply goes out here, step by step: a client that takes no
// byte within the write limit has its connection closed, so that the write
// fails and the chain behind it learns that its client is gone, while a slow
// reader that keeps taking bytes is never cut.
template <class ConstBuffers>
net::awaitable<bool> Session::send(ConstBuffers buffers) {
  beast::buffers_suffix<ConstBuffers> rest(buffers);
  net::steady_timer stalled(sock_.get_executor());
  error_code ec;
  while (beast::buffer_bytes(rest) > 0) {
    stalled.expires_after(server_.write_timeout);
    stalled.async_wait([self = shared_from_this()](error_code e) {
      if (!e) self->close();
    });
    std::size_t n = co_await sock_.async_write_some(rest, net::redirect_error(net::use_awaitable, ec));
    if (ec) break;
    rest.consume(n);
  }
  stalled.cancel();
  co_return !ec;
}

net::awaitable<bool> Session::writePart(Exchange::Part& part, unsigned version, bool keep_alive) {
  if (!part.head) {
    if (part.data.empty()) co_return true;
    co_return co_await send(http::make_chunk(net::buffer(part.data)));
  }
  http::response<http::empty_body> head{static_cast<http::status>(part.status), version};
  for (const auto& [name, value] : part.headers) {
    if (platform::EqualFoldASCII(name, "Transfer-Encoding") || platform::EqualFoldASCII(name, "Content-Length")) continue;
    if (!keep_alive && platform::EqualFoldASCII(name, "Connection")) continue;
    head.insert(name, value);
  }
  if (head.find(http::field::date) == head.end()) head.set(http::field::date, FormatHTTPDate(platform::Now()));
  head.chunked(true);
  if (!keep_alive) head.keep_alive(false);
  http::fields::writer fields(head, head.version(), head.result_int());
  co_return co_await send(fields.get());
}

net::awaitable<bool> Session::writeReply(RequestContext& c, unsigned version, bool keep_alive, bool head_only) {
  if (c.Streaming()) co_return co_await send(http::make_chunk_last());
  int status = c.StatusCode();
  http::response<http::empty_body> res{static_cast<http::status>(status), version};
  bool has_length = false;
  for (const auto& [name, value] : c.ResponseHeaders()) {
    if (platform::EqualFoldASCII(name, "Transfer-Encoding") || (!keep_alive && platform::EqualFoldASCII(name, "Connection"))) continue;
    if (platform::EqualFoldASCII(name, "Content-Length")) has_length = true;
    res.insert(name, value);
  }
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, FormatHTTPDate(platform::Now()));
  // Held once while it is written, however long the client takes.
  std::string body = c.TakeResponseBody();
  if (bodyless(status)) {
    body.clear();
  } else {
    if (!has_length) res.content_length(body.size());
    if (head_only) body.clear();
  }
  res.keep_alive(keep_alive);
  http::fields::writer fields(res, res.version(), res.result_int());
  co_return co_await send(beast::buffers_cat(fields.get(), net::buffer(body)));
}

// A request that cannot be parsed gets a plain answer before the connection closes.
net::awaitable<void> Session::rejectMalformed(error_code ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category() || ec == http::error::end_of_stream ||
      ec == http::error::partial_message) {
    co_return;
  }
  co_await replyAndClose(ec == http::error::header_limit ? "431 Request Header Fields Too Large" : "400 Bad Request");
}

net::awaitable<void> Session::replyAndClose(std::string_view status) {
  std::string reply = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, status.size(), status);
  co_await send(net::buffer(reply));
}

net::awaitable<bool> Session::serveOne() {
  error_code ec;
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kMaxBodyBytes);
  ec = co_await readInto(parser, false);
  disarmHeadTimer();
  bool overflow = ec == http::error::body_limit;
  if (ec && !overflow) {
    co_await rejectMalformed(ec);
    co_return false;
  }
  counted_ = true;
  server_.count(&HttpServer::Impl::active, 1);
  if (unsupportedTransferCoding(view(parser.get()[http::field::transfer_encoding]))) {
    co_await replyAndClose("501 Not Implemented");
    co_return false;
  }
  if (!overflow && !parser.is_done()) {
    if (platform::EqualFoldASCII(view(parser.get()[http::field::expect]), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!co_await send(net::buffer(kContinue))) co_return false;
    }
    // A body that trickles in must not hold its descriptor for ever.
    armHeadTimer(limit(server_.body_timeout));
    ec = co_await readInto(parser, true);
    disarmHeadTimer();
    overflow = ec == http::error::body_limit;
    if (ec && !overflow) {
      co_await rejectMalformed(ec);
      co_return false;
    }
  }
  idle_ = false;
  auto& req = parser.get();
  unsigned version = req.version();
  // Unread bytes of an oversized body stay on the wire: the connection cannot carry another request.
  bool keep_alive = req.keep_alive() && !overflow && !spare_;
  bool head_only = req.method() == http::verb::head;

  auto [ctx, cancel] = platform::Context::WithCancel(server_.requests_root);
  RequestContext rc(toIncoming(req, remoteIP(), overflow), ctx);
  RouteOptions placement = server_.engine.Prepare(rc);
  bool run_inline = placement.run_inline;
  // A large body stays on the loop too: its handler parses it off the loop (eventloop/loop_step.h).
  bool on_loop = placement.on_loop && !spare_ && !overflow;
  auto ex = std::make_shared<Exchange>(shared_from_this(), std::move(rc), cancel, run_inline);
  ex->c.SetStream(ex.get());

  server_.count(&HttpServer::Impl::running, 1);
  if (run_inline) {
    runChain(ex->c);
    server_.count(&HttpServer::Impl::running, -1);
  } else if (on_loop) {
    if (buf_.size() == 0) watch(ex, Watch::kEndIsHangUp);
    auto& loop = static_cast<net::io_context&>(net::query(sock_.get_executor(), net::execution::context));
    eventloop::Spawn(loop, [ex, impl = &server_]() mutable {
      runChain(ex->c);
      ex->finish();
      ex.reset();
      impl->count(&HttpServer::Impl::running, -1);
    });
  } else {
    bool taken = !spare_ && server_.pool.Submit([ex, impl = &server_]() mutable {
      runChain(ex->c);
      ex->finish();
      ex.reset();
      impl->count(&HttpServer::Impl::running, -1);
    });
    if (taken) {
      if (overflow || buf_.size() == 0) watch(ex, overflow ? Watch::kDrain : Watch::kHalfCloseAnswered);
    } else {
      // Answered here and never run: the task was dropped unrun, or the
      // connection is a spare one past the cap.
      server_.count(&HttpServer::Impl::running, -1);
      ex->c.JSON(503, {{"error", "server busy"}});
      keep_alive = false;
      ex->finish();
    }
  }

  // Write streamed parts as they come until the chain is done.
  bool gone = false;
  for (;;) {
    std::deque<Exchange::Part> batch;
    bool done;
    {
      std::lock_guard lock(ex->mu);
      batch.swap(ex->parts);
      done = ex->done || run_inline;
      gone = gone || ex->gone;
    }
    for (auto& part : batch) {
      if (!gone && server_.closing()) keep_alive = false;
      if (!gone) gone = !co_await writePart(part, version, keep_alive);
      ex->partWritten(gone);
    }
    if (gone) ex->markGone();
    if (done && batch.empty()) break;
    if (batch.empty()) co_await waitSignal();
  }

  if (server_.closing() || peer_done_) keep_alive = false;
  ex->c.DropRequestBody();
  if (!gone) gone = !co_await writeReply(ex->c, version, keep_alive, head_only);
  ex->cancel_ctx();  // the reply is complete: whatever the handler left running may stop

  if (overflow && watching_ && !gone) {
    // Let the client finish sending before the close, or it may see a reset instead of the reply.
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    linger_.expires_after(kLingerAfterOverflow);
    linger_.async_wait([self = shared_from_this()](error_code e) {
      if (!e) self->close();
    });
  } else if (watching_) {
    sock_.cancel(ec);
  }
  while (watching_) co_await waitSignal();
  linger_.cancel();
  co_return keep_alive && !gone;
}

net::awaitable<void> HttpServer::Impl::acceptLoop() {
  for (;;) {
    tcp::socket sock(*ios[next_io++ % ios.size()]);
    error_code ec;
    co_await acceptor->async_accept(sock, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open() || ec == net::error::operation_aborted) co_return;
      // Out of descriptors and the like: back off briefly instead of spinning.
      net::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(mu);
      // Outbound connections draw on the same descriptors: a waiting chat holds one of each.
      std::size_t open = sessions.size() + eventloop::OutboundSockets();
      if (open >= connections.served + connections.spare) {
        sock.close(ec);  // past the spares too: refused before a byte is read
        continue;
      }
      session = std::make_shared<Session>(*this, std::move(sock), open >= connections.served);
      sessions.emplace(session.get(), session);
    }
    session->setNoDelay();
    net::co_spawn(session->executor(), Session::Serve(session), net::detached);
  }
}

void HttpServer::Impl::count(int Impl::*counter, int delta) {
  bool draining;
  {
    std::lock_guard lock(mu);
    this->*counter += delta;
    draining = closed;
  }
  // Only the shut-down waits for the counts; waking the serving thread on
  // every request would cost two context switches each.
  if (delta < 0 && draining) cv.notify_all();
}

void HttpServer::Impl::forEachSession(void (Session::*what)()) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [raw, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) net::post(s->executor(), [s, what] { ((*s).*what)(); });
}

void HttpServer::Impl::stopIo() {
  std::vector<std::thread> joinable;
  {
    std::lock_guard lock(mu);
    if (io_stopped) return;
    io_stopped = true;
    joinable.swap(threads);
  }
  for (auto& context : ios) context->stop();
  for (auto& t : joinable) t.join();
}

platform::Result<void> HttpServer::Impl::shutdown(const platform::Context& ctx) {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  cv.notify_all();
  net::post(accept_strand, [this] {
    error_code ec;
    if (acceptor) acceptor->close(ec);
  });
  forEachSession(&Session::closeIfIdle);

  // Requests still running are cancelled well before the end of the limit:
  // thousands of them take seconds to unwind and record their outcome, and the
  // caller still closes the database after this returns, all within the limit.
  std::optional<platform::Context::Clock::time_point> cancel_at;
  if (auto left = ctx.Remaining()) {
    cancel_at = platform::Context::Clock::now() + *left - std::min<platform::Context::Clock::duration>(*left * 4 / 10, kUnwindReserve);
  }
  auto before_cancel = [&] { return !cancel_at || platform::Context::Clock::now() < *cancel_at; };

  std::unique_lock lock(mu);
  while (active > 0 && !ctx.Done() && before_cancel()) {
    auto step = std::chrono::milliseconds(10);
    if (auto left = ctx.Remaining(); left && *left < step) step = std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1);
    cv.wait_for(lock, step, [&] { return active == 0; });
  }
  if (active == 0) {
    lock.unlock();
    stopIo();
    return {};
  }
  lock.unlock();
  // Out of time: end what is still running, and wait for the handlers to
  // return so that nothing they use is torn down under them.
  platform::Error err = ctx.Err().value_or(platform::Error("context deadline exceeded", std::string(platform::code::kDeadlineExceeded)));
  cancel_requests();
  forEachSession(&Session::close);
  lock.lock();
  cv.wait(lock, [&] { return running == 0 && active == 0; });
  lock.unlock();
  stopIo();
  return platform::Fail(err);
}

HttpServer::HttpServer(const Engine& engine, eventloop::WorkerPool::Starter starter)
    : impl_(std::make_shared<Impl>(engine, std::move(starter))) {}

HttpServer::~HttpServer() {
  bool running_io;
  {
    std::lock_guard lock(impl_->mu);
    running_io = impl_->listening && !impl_->io_stopped;
  }
  if (running_io) {
    auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
    cancel();
    (void)impl_->shutdown(ctx);
  }
}

platform::Result<void> HttpServer::Listen(const std::string& addr) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return platform::Fail("http: Server closed");
  }
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return platform::Fail("listen tcp: address {}: missing port in address", addr);
  std::string host = addr.substr(0, colon);
  std::string port_text = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(port_text, &used);
    if (used != port_text.size()) port = -1;
  } catch (...) {
    port = -1;
  }
  if (port < 0 || port > 65535) return platform::Fail("listen tcp: address {}: invalid port", addr);

  Impl& s = *impl_;
  error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
  } else {
    auto ip = net::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(s.io);
      auto results = resolver.resolve(host, port_text, ec);
      if (ec || results.empty()) {
        return platform::Fail("listen tcp: lookup {}: {}", host, ec ? lowerFirst(ec.message()) : "no such host");
      }
      endpoint = results.begin()->endpoint();
    } else {
      endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
    }
  }
  tcp::acceptor acceptor(s.io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return platform::Fail("listen tcp {}: socket: {}", addr, lowerFirst(ec.message()));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return platform::Fail("listen tcp {}: bind: {}", addr, lowerFirst(ec.message()));
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return platform::Fail("listen tcp {}: listen: {}", addr, lowerFirst(ec.message()));
  int bound = acceptor.local_endpoint(ec).port();

  std::lock_guard lock(s.mu);
  if (s.closed) return platform::Fail("http: Server closed");
  s.acceptor.emplace(std::move(acceptor));
  s.port = bound;
  s.listening = true;
  return {};
}

void HttpServer::SetHeaderTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mu);
  impl_->header_timeout = limit;
}

void HttpServer::SetBodyTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mu);
  impl_->body_timeout = limit;
}

void HttpServer::SetWriteTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mu);
  impl_->write_timeout = limit;
}

void HttpServer::SetMaxConnections(std::size_t served, std::size_t spare) {
  std::lock_guard lock(impl_->mu);
  impl_->connections = {served, spare};
}

int HttpServer::Port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

platform::Result<void> HttpServer::Serve() {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  if (s.closed || !s.listening) return platform::Fail("http: Server closed");
  net::co_spawn(s.accept_strand, s.acceptLoop(), net::detached);
  for (auto& context : s.ios) {
    s.threads.emplace_back([context = context.get()] {
      platform::MarkLoopThread();
      auto guard = net::make_work_guard(*context);
      // A last net: a handler that throws must not end the process.
      for (;;) {
        try {
          context->run();
          break;
        } catch (...) {
        }
      }
    });
  }
  s.cv.wait(lock, [&] { return s.closed; });
  return platform::Fail("http: Server closed");
}

platform::Result<void> HttpServer::Shutdown(const platform::Context& ctx) { return impl_->shutdown(ctx); }

}  // namespace httpserver
