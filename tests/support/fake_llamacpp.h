#pragma once
// A llama.cpp server on 127.0.0.1 (any free port) answering its model list,
// GET /v1/models, in the real server's format.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

class FakeLlamaCpp {
 public:
  FakeLlamaCpp();   // listening when constructed
  ~FakeLlamaCpp();  // stops the server

  // "http://127.0.0.1:PORT"
  std::string BaseURL() const;
  int Port() const { return port_; }

  // The model ids listed (default: one GGUF file name).
  void SetModels(std::vector<std::string> ids);
  // Answers every request with this status and body instead.
  void SetReply(int status, std::string body);
  // The paths requested so far.
  std::vector<std::string> Requests() const;

  // The list body the real server sends for these ids.
  static std::string ModelsBody(const std::vector<std::string>& ids);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;  // guards the reply settings and the request log
  int status_ = 200;
  std::string body_;
  std::vector<std::string> requests_;
};

}  // namespace testsupport
