/*
 * Holds one request and the reply being built for it: lookup of headers, the query and route
 * parameters, values stored per request, and the handler chain that Run walks. The reply stays
 * editable until commit() marks it written; after that the status and headers are fixed and only
 * the body can grow. The first Flush turns the reply into a stream by passing the status and
 * headers to the transport's Begin, and each later buffered part goes out as a chunk.
 */
#include "httpserver/context.h"

#include <algorithm>
#include <ctime>

#include "platform/percent.h"
#include "platform/text.h"

namespace httpserver {

namespace {

// Names match ignoring ASCII case, and the first of several headers with the same name wins.
const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return &v;
  }
  return nullptr;
}

}  // namespace

std::string PathUnescape(std::string_view s) { return platform::PercentDecode(s); }

// A query's "+" is a blank; an encoded "%2B" stays a plus, so blanks go in first.
std::string QueryUnescape(std::string_view s) {
  std::string blanks(s);
  std::ranges::replace(blanks, '+', ' ');
  return platform::PercentDecode(blanks);
}

// Formats the time in UTC in the fixed layout "Day, DD Mon YYYY HH:MM:SS GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // The whole text must match, so any trailing characters reject it; timegm reads the fields as
  // UTC, the same way FormatHTTPDate writes them.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

RequestContext::RequestContext(IncomingRequest request, platform::Context ctx)
    : req_(std::move(request)), ctx_(std::move(ctx)) {}

std::string RequestContext::Header(std::string_view name) const {
  const std::string* v = findHeader(req_.headers, name);
  return v == nullptr ? std::string() : *v;
}

bool RequestContext::HasHeader(std::string_view name) const { return findHeader(req_.headers, name) != nullptr; }

std::string RequestContext::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// Returns the value of the first pair whose decoded key matches. A key "a" with no "=" gives an
// empty string, while an absent key gives nothing, and empty pairs such as those in "&&" are
// skipped.
std::optional<std::string> RequestContext::Query(std::string_view name) const {
  std::string_view rest = req_.raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = QueryUnescape(pair.substr(0, eq));
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string RequestContext::DefaultQuery(std::string_view name, std::string_view fallback) const {
  auto v = Query(name);
  return v ? *v : std::string(fallback);
}

platform::Result<std::string_view> RequestContext::Body() const {
  // A body marked as overflowing, or longer than a set limit, fails with the same text.
  if (req_.body_overflow || (body_limit_ && req_.body.size() > *body_limit_)) {
    return platform::Fail("http: request body too large");
  }
  return std::string_view(req_.body);
}

void RequestContext::Set(std::string key, std::any value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::move(key), std::move(value));
}

const std::any* RequestContext::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void RequestContext::SetHandlers(std::shared_ptr<const HandlersChain> handlers, Params params) {
  handlers_ = std::move(handlers);
  params_ = std::move(params);
}

void RequestContext::Run() {
  index_ = 0;
  // The first handler runs directly, and Next then runs the rest; if the first handler has already
  // called Next, index_ is at the end and nothing runs twice.
  if (!handlers_ || handlers_->empty()) return;
  (*handlers_)[0](*this);
  Next();
}

void RequestContext::Next() {
  // Each handler that returns without calling Next lets the chain go on, as a
  // middleware that only decorates expects; the index keeps every handler to one run.
  if (!handlers_) return;
  while (++index_ < handlers_->size()) {
    (*handlers_)[index_](*this);
  }
}

// Commits before Abort so that the status and headers are fixed even though no body is written.
void RequestContext::AbortWithStatus(int status) {
  Status(status);
  commit();
  Abort();
}

void RequestContext::AbortWithStatusJSON(int status, const nlohmann::json& body) {
  Abort();
  JSON(status, body);
}

void RequestContext::Status(int status) {
  if (!written_) status_ = status;
}

void RequestContext::SetHeader(std::string_view name, std::string value) {
  if (written_) return;
  // Removes every earlier header with that name in any letter case, so exactly one remains.
  for (auto it = res_headers_.begin(); it != res_headers_.end();) {
    if (platform::EqualFoldASCII(it->first, name)) {
      it = res_headers_.erase(it);
    } else {
      ++it;
    }
  }
  res_headers_.emplace_back(std::string(name), std::move(value));
}

void RequestContext::AddHeader(std::string_view name, std::string value) {
  if (!written_) res_headers_.emplace_back(std::string(name), std::move(value));
}

void RequestContext::DelHeader(std::string_view name) {
  if (written_) return;
  std::erase_if(res_headers_, [&](const auto& h) { return platform::EqualFoldASCII(h.first, name); });
}

std::string RequestContext::ResponseHeader(std::string_view name) const {
  const std::string* v = findHeader(res_headers_, name);
  return v == nullptr ? std::string() : *v;
}

void RequestContext::commit() { written_ = true; }

void RequestContext::Write(std::string_view data) {
  commit();
  // Once the stream's transport has failed, further body data is dropped.
  if (streaming_ && !stream_ok_) return;
  res_body_.append(data);
}

void RequestContext::JSON(int status, const nlohmann::json& body) {
  // Invalid UTF-8 in a text becomes U+FFFD instead of failing the whole reply.
  jsonText(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RequestContext::OrderedJSON(int status, const nlohmann::ordered_json& body) {
  jsonText(status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void RequestContext::jsonText(int status, std::string text) {
  // The usual whole reply becomes the body as it is: an answer of megabytes is not copied.
  bool whole = res_body_.empty() && !streaming_;
  // When whole, Data gets an empty body only to set the headers and commit, and the text is moved
  // in afterwards; otherwise the text is appended to what is already buffered.
  Data(status, "application/json; charset=utf-8", whole ? std::string_view() : text);
  if (whole) res_body_ = std::move(text);
}

void RequestContext::Data(int status, std::string_view content_type, std::string_view body) {
  // The content type and status are set only on the first write; later calls add body only.
  if (!written_) {
    SetHeader("Content-Type", std::string(content_type));
    status_ = status;
  }
  Write(body);
}

void RequestContext::String(int status, std::string_view text) { Data(status, "text/plain; charset=utf-8", text); }

void RequestContext::Redirect(int status, std::string location) {
  SetHeader("Location", std::move(location));
  // Only GET and HEAD get a small HTML body: 301 reads "Moved Permanently", 307 "Temporary
  // Redirect" and any other status "Found". Other methods send the status and Location with no
  // body.
  if (req_.method == "GET" || req_.method == "HEAD") {
    Data(status, "text/html; charset=utf-8",
         fmt::format("<a href=\"{}\">{}</a>.\n\n", ResponseHeader("Location"),
                     status == 301 ? "Moved Permanently" : (status == 307 ? "Temporary Redirect" : "Found")));
  } else {
    Status(status);
    commit();
  }
}

bool RequestContext::Flush() {
  commit();
  // A context without a transport records the reply: streamed parts just accumulate.
  if (stream_ == nullptr) return true;
  // The first flush begins the stream with the status and headers as they stand at that moment, so
  // both must be set before it.
  if (!streaming_) {
    streaming_ = true;
    stream_ok_ = stream_->Begin(status_, res_headers_);
  }
  if (stream_ok_ && !res_body_.empty()) stream_ok_ = stream_->Chunk(std::move(res_body_));
  // Clears the buffer whether or not it went out, because a moved-from string is not guaranteed to
  // be empty.
  res_body_.clear();
  return stream_ok_;
}

bool RequestContext::FinishStream() {
  // A reply that never streamed needs nothing here; a streamed one sends its last buffered part.
  if (!streaming_) return true;
  return Flush();
}

}  // namespace httpserver
