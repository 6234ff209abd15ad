#pragma once
// A control address the browser scripts call to stop the backend while the
// console is in use and to start it again on the same port, so that the page
// finds it where the port file named it.

#include <map>
#include <string>

#include "support/fake_provider.h"
#include "support/service_instance.h"

namespace browsertest {

class BackendControl {
 public:
  // `env` is what the backend is started with each time.
  explicit BackendControl(testsupport::ServiceInstance& svc, std::map<std::string, std::string> env = {})
      : svc_(svc), env_(std::move(env)), port_(svc.port) {
    control_.On("POST", "/backend/stop", [this](const testsupport::RecordedRequest&) {
      return testsupport::FakeReply::Json({{"exit", svc_.Stop()}});
    });
    control_.On("POST", "/backend/start", [this](const testsupport::RecordedRequest&) {
      testsupport::WriteFile(svc_.work / "config.yaml", "server:\n  port: " + std::to_string(port_) + "\n");
      bool up = svc_.Start(env_) && svc_.port == port_;
      return testsupport::FakeReply::Json({{"port", svc_.port}}, up ? 200 : 500);
    });
  }

  std::string BaseURL() const { return control_.BaseURL(); }

 private:
  testsupport::ServiceInstance& svc_;
  std::map<std::string, std::string> env_;
  int port_;
  testsupport::FakeProvider control_;
};

}  // namespace browsertest
