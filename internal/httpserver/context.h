#pragma once
// One request as handlers and middleware see it: what the client sent, the
// path parameters, a key/value store for middleware to hand values on, the
// request's platform::Context, and the reply being built. Nothing here knows
// about sockets; the listener feeds it and sends what it produced.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"

namespace httpserver {

class RequestContext;
using HandlerFunc = std::function<void(RequestContext&)>;
using HandlersChain = std::vector<HandlerFunc>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Header fields in arrival order; names compare without regard to case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The transport end of a streamed reply. Each call returns once the bytes are on
// their way to the client, or false when the client is gone.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual bool Begin(int status, const HeaderList& headers) = 0;
  virtual bool Chunk(std::string data) = 0;
};

// What the listener knows about the request before any handler runs.
struct IncomingRequest {
  std::string method;
  std::string target;    // as sent: escaped path plus query
  std::string path;      // decoded path, no query
  std::string raw_path;  // escaped path, no query
  std::string raw_query;
  std::string host;  // the Host header
  std::string remote_ip;
  HeaderList headers;
  std::string body;
  bool body_overflow = false;  // the client sent more than the transport would hold
};

class RequestContext {
 public:
  RequestContext(IncomingRequest request, platform::Context ctx);

  // ---- request
  const std::string& Method() const { return req_.method; }
  const std::string& Path() const { return req_.path; }
  const std::string& RawPath() const { return req_.raw_path; }
  const std::string& RawQuery() const { return req_.raw_query; }
  const std::string& Host() const { return req_.host; }
  // The peer's address. Forwarding headers are not trusted: anyone could set them.
  const std::string& ClientIP() const { return req_.remote_ip; }
  // First value of the header, empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const HeaderList& Headers() const { return req_.headers; }
  // Value of a path parameter (":id", "*path"), empty when the route has none.
  std::string Param(std::string_view name) const;
  // First value of a query parameter, decoded; nothing when absent.
  std::optional<std::string> Query(std::string_view name) const;
  std::string DefaultQuery(std::string_view name, std::string_view fallback) const;
  // The whole body. Fails with "http: request body too large" when it is over the limit.
  platform::Result<std::string_view> Body() const;
  // Cancelled when the client hangs up, when the reply is done, or when shut-down runs out of time.
  const platform::Context& Context() const { return ctx_; }

  // ---- values handed on by middleware ("user_id", "user")
  void Set(std::string key, std::any value);
  const std::any* Get(std::string_view key) const;
  // Every value in the order set, to hand on to a request run in-process.
  const std::vector<std::pair<std::string, std::any>>& Values() const { return values_; }
  template <class T>
  const T* GetAs(std::string_view key) const {
    const std::any* v = Get(key);
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }

  // ---- chain
  void Next();
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }
  void AbortWithStatus(int status);
  void AbortWithStatusJSON(int status, const nlohmann::json& body);

  // ---- reply. The first write fixes status and headers; later writes append.
  void Status(int status);
  void SetHeader(std::string_view name, std::string value);
  void AddHeader(std::string_view name, std::string value);
  void DelHeader(std::string_view name);
  void Write(std::string_view data);
  void JSON(int status, const nlohmann::json& body);
  // Keys in insertion order, for records whose field order peers may expect.
  void OrderedJSON(int status, const nlohmann::ordered_json& body);
  void Data(int status, std::string_view content_type, std::string_view body);
  void String(int status, std::string_view text);  // text/plain; charset=utf-8
  void Redirect(int status, std::string location);
  // Sends a file from disk as a static file: content type from its name,
  // Last-Modified and If-Modified-Since honoured, plain-text 404 when missing.
  void File(const std::string& path);
  // Sends what was written so far and switches to a streamed (chunked) reply.
  // Returns false once the client is gone; the handler may go on, writes are dropped.
  // A context built without a transport (running a handler in-process) keeps
  // the whole streamed body in ResponseBody() instead.
  bool Flush();
  // Always true: every reply of this server can be streamed.
  bool CanFlush() const { return true; }

  bool Written() const { return written_; }
  bool Streaming() const { return streaming_; }
  int StatusCode() const { return status_; }
  const HeaderList& ResponseHeaders() const { return res_headers_; }
  const std::string& ResponseBody() const { return res_body_; }
  // For the transport once the chain has returned: the reply's body, handed
  // over rather than copied, so that a large reply is held once while it is written.
  std::string TakeResponseBody() { return std::move(res_body_); }
  std::string ResponseHeader(std::string_view name) const;

  // ---- wiring used by the engine and the listener
  void SetHandlers(std::shared_ptr<const HandlersChain> handlers, Params params);
  void SetBodyLimit(std::size_t limit) { body_limit_ = limit; }
  void SetStream(ResponseStream* stream) { stream_ = stream; }
  // Runs the chain from its first handler.
  void Run();
  // Sends what is still buffered of a streamed reply; called once after the chain.
  bool FinishStream();
  const IncomingRequest& Request() const { return req_; }
  // Once the chain has returned: frees the request body, which nothing reads
  // any more, before a reply that may take long to write.
  void DropRequestBody() { std::string().swap(req_.body); }

 private:
  static constexpr std::size_t kAborted = static_cast<std::size_t>(1) << 30;

  void commit();
  void jsonText(int status, std::string text);

  IncomingRequest req_;
  platform::Context ctx_;
  std::shared_ptr<const HandlersChain> handlers_;
  Params params_;
  std::size_t index_ = 0;
  std::optional<std::size_t> body_limit_;
  std::vector<std::pair<std::string, std::any>> values_;

  int status_ = 200;
  bool written_ = false;
  bool streaming_ = false;
  bool stream_ok_ = true;
  HeaderList res_headers_;
  std::string res_body_;
  ResponseStream* stream_ = nullptr;
};

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);
// Percent-decoding of a path ("+" stays) or a query value ("+" is a blank).
std::string PathUnescape(std::string_view s);
std::string QueryUnescape(std::string_view s);

}  // namespace httpserver
