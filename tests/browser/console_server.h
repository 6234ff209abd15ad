#pragma once
// The console as the window serves it, on 127.0.0.1:5173 (an origin the
// backend admits): every request is answered by the shell's own page lookup
// from the embedded table, and the port-file document comes from the test's
// per-user folder.

#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <httplib.h>

#include "page_request.h"

namespace browsertest {

// The tests take turns on fixed ports, and the previous case's closed
// connections linger there (TIME_WAIT); the library's own option (port reuse)
// does not bind over them, the address reuse does, and still refuses a port
// somebody listens on.
inline void ReuseAddress(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

class ConsoleServer {
 public:
  static constexpr int kPort = 5173;

  explicit ConsoleServer(std::filesystem::path per_user_dir) : per_user_dir_(std::move(per_user_dir)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The raw target, so the lookup decodes it exactly once, as in the window.
      std::string path = req.target.substr(0, req.target.find('?'));
      velnora::PageReply reply = velnora::AnswerPageRequest(path, per_user_dir_, [](const std::string&) {});
      res.status = reply.status;
      if (reply.no_store) res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(reply.body), reply.content_type.c_str());
    });
    // The window serves its files unpacked; the library would otherwise brotli
    // them again at its slowest setting for a browser that accepts "br".
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_tcp_nodelay(true);
    ReuseAddress(server_);
    bound_ = server_.bind_to_port("127.0.0.1", kPort);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ConsoleServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(kPort); }

 private:
  std::filesystem::path per_user_dir_;
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

}  // namespace browsertest
