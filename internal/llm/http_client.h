#pragma once
// Outbound HTTP for every package that talks to a model server: cloud
// providers, Ollama, llama.cpp and custom OpenAI-compatible endpoints.
//
// Connections are pooled per thread and shared by every HttpClient, so a task
// that calls the same host again reuses the open connection instead of paying
// for a new TCP and TLS handshake; an HttpClient itself only holds settings
// and may be shared freely. Every call is bound to the caller's Context: when
// the caller goes away the transfer stops within a few milliseconds and the
// connection is dropped.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace llm {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Error code of a reply whose body went past the request's max_body_bytes or
// past kMaxReplyBytes.
inline constexpr std::string_view kResponseTooLarge = "response_too_large";

// Error code of a call that found no free descriptor for its connection: the
// peer was never tried, so the failure says nothing about it.
inline constexpr std::string_view kNoDescriptor = "no_descriptor";

// No reply body is read past this, whatever the caller asks: far above any
// real answer, and low enough that a peer sending without end costs a bounded
// amount of memory instead of the machine's.
inline constexpr size_t kMaxReplyBytes = 32u << 20;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;
  Headers headers;
  std::string body;
  // Overall limit of this call (connect, send, headers and body); zero means
  // the client's default. The caller's Context deadline applies on top.
  std::chrono::milliseconds timeout{0};
  // Once the status line and headers have arrived, a failure while reading the
  // body (a cut connection, the limit or the Context) still gives the reply,
  // with the part of the body that was read.
  bool keep_partial_body = false;
  // At most this many bytes of the body are read (zero, or anything above
  // kMaxReplyBytes: kMaxReplyBytes). A longer body ends the transfer there: an
  // error with kResponseTooLarge, or, with keep_partial_body and a cap of the
  // caller's own below kMaxReplyBytes, the reply with the first
  // `max_body_bytes` of the body. A reply past kMaxReplyBytes is always a
  // failed call: its start is no answer.
  size_t max_body_bytes = 0;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // reason phrase of the status line ("Unauthorized"), or the standard one
  Headers headers;     // of the final response, names as received
  std::string body;
  // From just before the request was sent until the final status line and
  // headers had arrived (the body is read afterwards).
  std::chrono::nanoseconds headers_latency{0};

  // "401 Unauthorized": the numeric code, a blank and the reason phrase.
  std::string StatusLine() const;
  // First header with that name, case-insensitive; empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpClientOptions {
  // Default overall limit per call; zero means none (the Context governs).
  std::chrono::milliseconds timeout{0};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole reply. Any reply status is a result;
  // failures are transport failures only: "Post \"<url>\": <why>", with the
  // query of the address left out so that a key carried there never reaches an
  // error text. Cancellation carries code::kCanceled, a time-out
  // code::kDeadlineExceeded, a connection the process had no descriptor for
  // kNoDescriptor.
  platform::Result<HttpResponse> Do(const platform::Context& ctx, const HttpRequest& request) const;

  std::chrono::milliseconds DefaultTimeout() const { return options_.timeout; }

 private:
  HttpClientOptions options_;
};

// The "Authorization: Bearer <key>" header.
inline std::pair<std::string, std::string> BearerAuth(std::string_view key) {
  return {"Authorization", "Bearer " + std::string(key)};
}

// The address without its query and fragment, for messages.
std::string RedactURL(std::string_view url);

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string StatusText(int status);

}  // namespace llm
