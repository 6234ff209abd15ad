#include "llm/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <mutex>
#include <tuple>
#include <vector>

#include "eventloop/fiber.h"
#include "llm/loop_transfers.h"
#include "llm/outbound_sockets.h"
#include "platform/loop_check.h"
#include "platform/text.h"

namespace llm {

using platform::Error;
using platform::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNoDescriptorText = "no free descriptor for the connection";

// How often a waiting transfer looks at its Context: cancellation takes effect
// within this time even when the peer sends nothing at all.
constexpr int kPollMillis = 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each thread keeps one multi handle, and with it one pool of idle
// connections: a task that calls the same provider again reuses the open
// connection. libcurl handles must not be used by two threads at once, so a
// pool per thread needs no locking at all. A thread runs one call at a time, so
// two idle connections serve it; libcurl's default keeps four per call, which
// hundreds of pool threads after a burst turn into thousands of descriptors.
constexpr long kIdleConnectionsPerThread = 2;

class ThreadPool {
 public:
  ThreadPool() {
    globalInit();
    multi_ = curl_multi_init();
    if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnectionsPerThread);
  }
  ~ThreadPool() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  CURLM* multi() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
};

CURLM* threadMulti() {
  thread_local ThreadPool pool;
  return pool.multi();
}

std::string methodWord(std::string_view method) {
  // "POST" becomes "Post", the way transport failures name the request.
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

void trimLineEnd(std::string_view& s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Transfer {
  const platform::Context* ctx = nullptr;
  HttpResponse response;
  Clock::time_point started;
  bool headers_done = false;
  size_t max_body = kMaxReplyBytes;
  bool over_cap = false;
  OutboundSocketsSeen sockets;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->response.body.size() + n > t->max_body) {
    t->response.body.append(data, t->max_body - t->response.body.size());
    t->over_cap = true;
    return 0;  // a short count ends the transfer: nothing past the cap is read
  }
  std::string& body = t->response.body;
  if (body.empty()) {
    // A reply that names its length is read into one block of that size: a
    // long answer then costs no copies while it grows, which would run on the
    // event loop, and no block twice its size.
    const std::string declared = t->response.Header("Content-Length");
    size_t length = 0;
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (ec == std::errc() && end == declared.data() + declared.size()) body.reserve(std::min(t->max_body, length));
  }
  if (body.size() + n > body.capacity()) {
    // Doubling as usual, but never past the cap: a reply near it holds the cap, not twice that.
    body.reserve(std::min(t->max_body, std::max(body.size() + n, 2 * body.capacity())));
  }
  body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  trimLineEnd(line);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) reply came before, start over.
    t->response.headers.clear();
    t->response.reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      auto digits = rest.substr(0, sp2);
      int code = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
      }
      t->response.status = code;
      if (sp2 != std::string_view::npos) t->response.reason = std::string(trimBlanks(rest.substr(sp2 + 1)));
    }
    return size * count;
  }
  if (line.empty()) {
    if (t->response.status >= 200 && !t->headers_done) {
      t->headers_done = true;
      t->response.headers_latency = Clock::now() - t->started;
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trimBlanks(line.substr(colon + 1))));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;  // non-zero aborts the transfer
}

// Removes every occurrence of `needle` from `text`.
std::string scrub(std::string text, std::string_view needle) {
  if (needle.empty()) return text;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos)) {
    text.erase(pos, needle.size());
  }
  return text;
}

// Runs the transfer on this thread's multi handle until it ends or the context
// does: how it ended, and whether the context ended it.
Result<std::pair<std::optional<CURLcode>, bool>> performHere(CURL* e, const platform::Context& ctx) {
  CURLM* multi = threadMulti();
  if (multi == nullptr) return std::unexpected(Error("cannot create a transfer"));
  if (curl_multi_add_handle(multi, e) != CURLM_OK) return std::unexpected(Error("cannot start the transfer"));
  std::optional<CURLcode> result;
  bool cancelled = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    if (result || mc != CURLM_OK) break;
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
    int wait = kPollMillis;
    if (auto remaining = ctx.Remaining()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining).count() + 1;
      wait = static_cast<int>(std::clamp<long long>(ms, 0, kPollMillis));
    }
    curl_multi_poll(multi, nullptr, 0, wait, nullptr);
  }
  // An unfinished transfer leaves with its connection closed, so the peer sees
  // the hang-up at once.
  curl_multi_remove_handle(multi, e);
  return std::pair{result, cancelled};
}

// Transfer handles are reused per thread: a fresh one allocates its buffers
// again on every call, which costs more than the call's own bookkeeping.
constexpr size_t kSpareHandles = 64;

class SpareHandles {
 public:
  ~SpareHandles() {
    for (CURL* e : spare_) curl_easy_cleanup(e);
  }
  CURL* take() {
    if (spare_.empty()) return curl_easy_init();
    CURL* e = spare_.back();
    spare_.pop_back();
    return e;
  }
  void give(CURL* e) {
    if (spare_.size() >= kSpareHandles) {
      curl_easy_cleanup(e);
      return;
    }
    curl_easy_reset(e);  // every option goes back to its default; the buffers stay
    spare_.push_back(e);
  }

 private:
  std::vector<CURL*> spare_;
};

SpareHandles& threadHandles() {
  thread_local SpareHandles handles;
  return handles;
}

struct EasyDeleter {
  void operator()(CURL* e) const { threadHandles().give(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(options) { globalInit(); }
HttpClient::~HttpClient() = default;

std::string RedactURL(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string HttpResponse::StatusLine() const {
  std::string reason_text = reason.empty() ? StatusText(status) : reason;
  return fmt::format("{} {}", status, reason_text);
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

Result<HttpResponse> HttpClient::Do(const platform::Context& ctx, const HttpRequest& request) const {
  const std::string shown = fmt::format("{} \"{}\"", methodWord(request.method), RedactURL(request.url));
  auto query_pos = request.url.find('?');
  const std::string_view query =
      query_pos == std::string::npos ? std::string_view{} : std::string_view(request.url).substr(query_pos);
  auto fail = [&](std::string why, std::string_view code = {}) {
    return std::unexpected(Error(fmt::format("{}: {}", shown, scrub(std::move(why), query)), std::string(code)));
  };

  if (auto err = ctx.Err()) return std::unexpected(platform::Wrap(*err, shown));

  std::unique_ptr<CURL, EasyDeleter> easy(threadHandles().take());
  if (!easy) return fail("cannot create a transfer");
  CURL* e = easy.get();

  Transfer t;
  t.ctx = &ctx;
  const bool own_cap = request.max_body_bytes > 0 && request.max_body_bytes < kMaxReplyBytes;
  t.max_body = own_cap ? request.max_body_bytes : kMaxReplyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_headers = nullptr;
  for (const auto& [k, v] : request.headers) {
    // A header value with a line break would smuggle a second header.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(raw_headers);
      return fail(fmt::format("invalid header field value for \"{}\"", k));
    }
    raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", k, v).c_str());
  }
  // A body above 1 KiB would otherwise wait for "100 Continue" first.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  for (char c : request.url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') {
      return fail("invalid control character in URL");
    }
  }

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // User-supplied addresses pass here: never file://, ftp:// and the like, nor a redirect to them.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  CountOutboundSockets(e, t.sockets);

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
  }

  auto limit = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  if (limit.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));

  std::optional<CURLcode> result;
  bool cancelled = false;
  t.started = Clock::now();
  if (eventloop::OnLoop()) {
    LoopOutcome outcome = PerformOnLoop(e, ctx);
    if (!outcome.started && outcome.out_of_descriptors) return fail(kNoDescriptorText, kNoDescriptor);
    if (!outcome.started) return fail("cannot start the transfer");
    result = outcome.result;
    cancelled = outcome.cancelled;
  } else {
    platform::NoteBlocking("outbound HTTP");
    auto performed = performHere(e, ctx);
    if (!performed) return fail(performed.error().message());
    std::tie(result, cancelled) = *performed;
  }

  const bool keep_partial = request.keep_partial_body && t.headers_done && (own_cap || !t.over_cap);
  if (keep_partial && (cancelled || !result || *result != CURLE_OK)) return std::move(t.response);
  if (t.over_cap) return fail(fmt::format("response body larger than {} bytes", t.max_body), kResponseTooLarge);
  if (cancelled || (result && *result == CURLE_ABORTED_BY_CALLBACK)) {
    auto err = ctx.Err().value_or(Error("context canceled", std::string(platform::code::kCanceled)));
    return std::unexpected(platform::Wrap(err, shown));
  }
  if (!result) return fail("transfer failed");
  if (*result == CURLE_OPERATION_TIMEDOUT) {
    return fail(fmt::format("request timed out after {} ms ({})", limit.count(),
                            errbuf[0] != '\0' ? errbuf : curl_easy_strerror(*result)),
                platform::code::kDeadlineExceeded);
  }
  if (*result == CURLE_COULDNT_CONNECT && t.sockets.out_of_descriptors) {
    return fail(kNoDescriptorText, kNoDescriptor);
  }
  if (*result != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(*result));

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  if (!t.headers_done) t.response.headers_latency = Clock::now() - t.started;
  // A fiber calls out only for a model's answer: once one is in hand, what
  // is left of its chain (decoding, recording, the reply) must not be
  // refused busy for want of a pool thread.
  if (status < 300) eventloop::MarkAnswerInHand();
  return std::move(t.response);
}

std::string StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace llm
