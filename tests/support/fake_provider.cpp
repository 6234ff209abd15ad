/*
 * Runs an httplib server on a loopback port in its own thread and sends every request, whatever
 * its method and path, through one handler. That handler copies the request into a
 * RecordedRequest, asks answer() for a FakeReply, records the request, then plays the reply out as
 * plain content, after a delay, as a hang, as an endless stream or as a cut body. One mutex and
 * condition variable guard the scripts, the record, the hang-up count and the stopping flag. Every
 * timed wait watches that variable, so the destructor's single notify ends them all. Connection
 * counts come from a task-queue wrapper, and hang-ups are found through the server-side socket in
 * the process's descriptor table.
 */
#include "support/fake_provider.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include "platform/text.h"

namespace testsupport {

namespace {

// Gives the port in host byte order for IPv4 and IPv6 and -1 for any other family, so such
// descriptors never match a real port.
int portOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Calls `visit(fd, local_port, peer_port)` for every connected socket among the
// process's open descriptors (httplib does not hand them to handlers) until it
// returns true.
template <class Visit>
void eachConnection(Visit visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* ent = readdir(dir)) {
    // Entries "." and ".." parse to 0 and are skipped together with the standard descriptors.
    // Non-sockets, including the directory's own descriptor, fail getsockname, and listening
    // sockets have no peer, so only connected sockets reach visit.
    int fd = std::atoi(ent->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof(local), pl = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (visit(fd, portOf(local), portOf(peer))) break;
  }
  closedir(dir);
}

// The server-side socket of the connection from the client port.
int connectionFd(int local_port, int remote_port) {
  // Stays -1 when no open descriptor has exactly this local and peer port pair.
  int found = -1;
  eachConnection([&](int fd, int local, int peer) {
    if (local != local_port || peer != remote_port) return false;
    found = fd;
    return true;
  });
  return found;
}

// Shuts every accepted connection down, so that worker threads idling on a
// kept-alive connection notice the stop at once instead of after its time-out.
void shutdownConnections(int local_port) {
  // Returning false keeps the walk going, so every connection on this port is shut down. Client
  // sockets in this process have the port as their peer, not their local port, so they are left
  // alone.
  eachConnection([&](int fd, int local, int) {
    if (local == local_port) shutdown(fd, SHUT_RDWR);
    return false;
  });
}

bool peerClosed(int fd) {
  // A timeout of 0 makes this a non-blocking check.
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (poll(&p, 1, 0) <= 0) return false;
  // True when the peer shut its writing side or the socket reports a hang-up or error. Otherwise a
  // peek that reads end-of-file (0) means closed; pending data (1) or an error (-1) means not
  // closed.
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Counts connections: httplib hands every accepted socket to the task queue
// once, and the task ends when that connection is closed.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(std::atomic<size_t>& accepted, std::atomic<size_t>& closed)
      : pool_(16), accepted_(accepted), closed_(closed) {}
  void enqueue(std::function<void()> fn) override {
    // accepted_ rises at enqueue and closed_ only after the connection's task returns, so accepted
    // minus closed is the number of connections being served.
    ++accepted_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      ++closed_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<size_t>& accepted_;
  std::atomic<size_t>& closed_;
};

}  // namespace

struct FakeProvider::Impl {
  httplib::Server server;
};

std::string RecordedRequest::Header(const std::string& name) const {
  // Linear scan in arrival order, so when a header is repeated the first one wins.
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return platform::EqualFoldASCII(h.first, name); });
}

std::string RecordedRequest::Query(const std::string& name) const {
  // Returns empty both when the parameter is absent and when it is present with an empty value;
  // the multimap itself shows repeated parameters.
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// Never throws: a non-JSON or empty body gives a discarded value that tests can detect with
// is_discarded().
nlohmann::json RecordedRequest::Json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeReply FakeReply::Json(const nlohmann::json& body, int status) {
  FakeReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

FakeReply FakeReply::Text(std::string body, int status, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Only the flag is set. The status and body are never sent, because the handler returns before it
// uses them.
FakeReply FakeReply::Hang() {
  FakeReply r;
  r.hang = true;
  return r;
}

FakeProvider::FakeProvider() : impl_(std::make_unique<Impl>()) {
  auto& svr = impl_->server;
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1000000);  // reuse is the client's to decide, not the fake's
  // httplib gets its task queue through this factory, so every accepted connection passes through
  // the counting wrapper bound to this object's atomics.
  svr.new_task_queue = [this] { return new CountingQueue(accepted_, closed_); };
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    // answer() runs before the request is recorded. A handler that reads Requests() does not yet
    // see the current request, and WaitForRequests returns only after the reply has been chosen.
    FakeReply reply = answer(rec);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
    }
    cv_.notify_all();

    if (reply.hang) {
      // Found through the client's port because httplib gives the handler no descriptor. When the
      // result is -1, only the stop flag can end the loop below.
      int fd = connectionFd(port_, req.remote_port);
      // Polls every 5 ms. The wait returns true once the destructor sets stopping_; otherwise the
      // socket is checked, and only the client's hang-up adds to hang_ups_.
      for (;;) {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; })) break;
        lock.unlock();
        if (fd >= 0 && peerClosed(fd)) {
          std::lock_guard relock(mu_);
          ++hang_ups_;
          break;
        }
      }
      cv_.notify_all();
      // The client or the server is gone by now, so this status only gives httplib something to
      // write.
      res.status = 499;
      return;
    }
    // The delay is cut short when the fake is destroyed, so a long delay does not hold up the
    // destructor.
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.endless) {
      // Each chunk is the whole body again. A failed write means the client has gone; it is
      // counted as a hang-up, and the notify wakes WaitForHangUp, as in the hang case.
      res.set_chunked_content_provider(reply.content_type, [this, body = reply.body](size_t, httplib::DataSink& sink) {
        {
          std::lock_guard lock(mu_);
          if (stopping_) return false;
        }
        if (sink.write(body.data(), body.size())) return true;
        {
          std::lock_guard lock(mu_);
          ++hang_ups_;
        }
        cv_.notify_all();
        return false;
      });
      return;
    }
    if (reply.cut) {
      // The length announces the whole body; returning false closes the connection.
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [body = reply.body](size_t, size_t, httplib::DataSink& sink) {
                                 // A 10-byte body announces Content-Length 10 and sends 5 bytes;
                                 // the false return then ends the connection, so the client gets a
                                 // short read.
                                 sink.write(body.data(), body.size() / 2);
                                 return false;
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  };
  // The pattern ".*" matches every path for these six methods, so scripting and the 404 are
  // decided in answer() instead of httplib's router.
  svr.Get(".*", handle);
  svr.Post(".*", handle);
  svr.Put(".*", handle);
  svr.Patch(".*", handle);
  svr.Delete(".*", handle);
  svr.Options(".*", handle);

  // The kernel chooses a free port, and it is known before the thread starts, so BaseURL() is
  // valid as soon as the constructor returns.
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake provider: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider() {
  {
    // Order matters. stopping_ first ends hanging, delayed and endless replies. stop() then ends
    // the accept loop. Shutting the accepted sockets down wakes workers blocked on kept-alive
    // connections. Only after that can the join return, and impl_, declared first, is destroyed
    // last.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  impl_->server.stop();
  shutdownConnections(port_);
  if (thread_.joinable()) thread_.join();
}

std::string FakeProvider::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProvider::On(const std::string& method, const std::string& path, FakeReply reply) {
  // The reply is copied into the lambda, so every matching request gets the same reply, including
  // its delay or hang.
  On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeProvider::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  // Keyed by exact method and path. The recorded path excludes the query, so /v1/models?x=1 uses
  // the script for /v1/models.
  scripts_[{method, path}] = std::move(handler);
}

void FakeProvider::OnAny(FakeReply reply) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(reply);
}

FakeReply FakeProvider::answer(const RecordedRequest& req) {
  Handler handler;
  {
    // The handler is copied out and called after the lock is released, so it may call back into
    // this object or block without stalling other requests. A script for the exact pair wins over
    // the fallback.
    std::lock_guard lock(mu_);
    if (auto it = scripts_.find({req.method, req.path}); it != scripts_.end()) {
      handler = it->second;
    } else if (fallback_) {
      return *fallback_;
    }
  }
  if (handler) return handler(req);
  return FakeReply::Json(wire::ErrorBody("no route for " + req.method + " " + req.path), 404);
}

std::vector<RecordedRequest> FakeProvider::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<RecordedRequest> FakeProvider::Last() const {
  std::lock_guard lock(mu_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

size_t FakeProvider::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FakeProvider::Reset() {
  // hang_ups_ is kept as well, so WaitForHangUp still returns true at once after an earlier
  // hang-up.
  std::lock_guard lock(mu_);
  scripts_.clear();
  fallback_.reset();
  requests_.clear();
}

bool FakeProvider::WaitForHangUp(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Returns true at once if any hang-up happened earlier in the fake's life, since hang_ups_ only
  // grows.
  return cv_.wait_for(lock, limit, [this] { return hang_ups_ > 0; });
}

bool FakeProvider::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Counts every recorded request, earlier ones included, so pass the total: 3 after one earlier
  // request and two new ones.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::string FakeProvider::UnreachableURL() {
  // The socket stays bound (never listening) for the life of the test program: connections to it
  // are refused, and no other server started meanwhile can take its port.
  static const std::string url = [] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    // Port 0 lets the kernel choose, and getsockname reads the chosen port back.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }();
  return url;
}

namespace wire {

using nlohmann::json;

json ChatCompletion(json message) {
  // A message that is not an object is placed as given, with no role added.
  if (message.is_object() && !message.contains("role")) message["role"] = "assistant";
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"created", 1700000000},
          {"model", "fake-model"},
          {"choices", json::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 7}, {"total_tokens", 12}}}};
}

json ChatText(const std::string& content) { return ChatCompletion(json{{"content", content}}); }

json EmptyChatCompletion() {
  // Built from a normal completion so that every other field matches; only the choices array is
  // emptied.
  json r = ChatText("");
  r["choices"] = json::array();
  return r;
}

json Responses(json output, std::optional<std::string> output_text) {
  json r = {{"id", "resp_fake"},
            {"object", "response"},
            {"created_at", 1700000000},
            {"status", "completed"},
            {"model", "gpt-5-fake"},
            {"output", std::move(output)},
            {"usage", {{"input_tokens", 5}, {"output_tokens", 7}, {"total_tokens", 12}}}};
  // When no text is given, the key is left out entirely rather than set to null.
  if (output_text) r["output_text"] = *output_text;
  return r;
}

json GeminiContent(json parts) {
  return {{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}},
                                       {"finishReason", "STOP"},
                                       {"index", 0}}})},
          {"usageMetadata", {{"promptTokenCount", 5}, {"candidatesTokenCount", 7}, {"totalTokenCount", 12}}},
          {"modelVersion", "gemini-fake"}};
}

json AnthropicMessage(json blocks) {
  return {{"id", "msg_fake"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", "claude-fake"},
          {"content", std::move(blocks)},
          {"stop_reason", "end_turn"},
          {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}};
}

json OllamaGenerate(const std::string& response, const std::string& model) {
  return {{"model", model},        {"created_at", "2026-01-01T00:00:00.000000000Z"},
          {"response", response},  {"done", true},
          {"done_reason", "stop"}, {"total_duration", 1200000},
          {"prompt_eval_count", 8}, {"eval_count", 12}};
}

json ModelList(const std::vector<std::string>& ids) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
  return {{"object", "list"}, {"data", data}};
}

json GeminiModelList(const std::vector<std::string>& ids) {
  json models = json::array();
  for (const auto& id : ids) {
    // The name gets the "models/" prefix, while displayName keeps the bare id.
    models.push_back({{"name", "models/" + id},
                      {"version", "001"},
                      {"displayName", id},
                      {"inputTokenLimit", 1048576},
                      {"outputTokenLimit", 8192},
                      {"supportedGenerationMethods", {"generateContent", "countTokens"}}});
  }
  return {{"models", models}};
}

json DashScopeModelList(const std::vector<std::string>& ids) {
  json models = json::array();
  for (const auto& id : ids) models.push_back({{"model", id}, {"name", id}, {"description", ""}});
  // "total" is the number of ids given, so it grows with the list even though page_size stays 100.
  return {{"request_id", "fake-request"},
          {"output", {{"total", ids.size()}, {"page_no", 1}, {"page_size", 100}, {"models", models}}}};
}

json OpenRouterModelList(const std::vector<OpenRouterModelInfo>& models) {
  json data = json::array();
  for (const auto& m : models) {
    // The id also fills canonical_slug and name, and context_length appears both at the top level
    // and under top_provider.
    data.push_back({{"id", m.id},
                    {"canonical_slug", m.id},
                    {"name", m.id},
                    {"created", 1700000000},
                    {"context_length", m.context_length},
                    {"architecture",
                     {{"modality", "text->text"},
                      {"input_modalities", m.input_modalities},
                      {"output_modalities", m.output_modalities},
                      {"tokenizer", "Other"}}},
                    {"pricing", {{"prompt", "0.000001"}, {"completion", "0.000002"}}},
                    {"top_provider",
                     {{"context_length", m.context_length},
                      {"max_completion_tokens", m.max_completion_tokens},
                      {"is_moderated", m.is_moderated}}},
                    {"supported_parameters", m.supported_parameters}});
  }
  return {{"data", data}};
}

json ErrorBody(const std::string& message, const std::string& type) {
  return {{"error", {{"message", message}, {"type", type}}}};
}

json ModelNotFound(const std::string& model) {
  // "param" is JSON null, and the model name is quoted in backticks inside the message.
  return {{"error",
           {{"message", "The model `" + model + "` does not exist or you do not have access to it."},
            {"type", "invalid_request_error"},
            {"param", nullptr},
            {"code", "model_not_found"}}}};
}

}  // namespace wire

}  // namespace testsupport
