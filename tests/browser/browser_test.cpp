// Browser tests of the console: the real marvetide over a temporary per-user
// folder (its Google key at the fake provider), the console served from the
// embedded table on 127.0.0.1:5173, and the Node test-runner scripts of this
// folder driving Debian's chromium through playwright-core.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend_control.h"
#include "browser_script.h"
#include "console_server.h"
#include "support/fake_cloud.h"
#include "support/service_instance.h"

namespace {

using browsertest::runScript;

TEST(ConsoleInBrowser, TheStartUpRequestFollowsThePortFileOnlyInsideTheShell) {
  testsupport::ServiceInstance svc;
  ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
  ASSERT_NE(svc.port, 4242);
  browsertest::ConsoleServer console(svc.appdata / "velnora");
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";
  runScript("console_start.test.mjs", {{"CONSOLE_URL", console.BaseURL() + "/"},
                                       {"BACKEND_PORT", std::to_string(svc.port)}});
  ASSERT_EQ(svc.Stop(), 0);
}

// Error reporting. Port 4242 is held by the test itself: the console must post
// its reports to the backend the port file names, and nothing may arrive here.
class HeldPort {
 public:
  explicit HeldPort(int port) {
    auto count = [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
    };
    server_.Get(".*", count);
    server_.Post(".*", count);
    server_.Options(".*", count);
    browsertest::ReuseAddress(server_);
    bound_ = server_.bind_to_port("127.0.0.1", port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HeldPort() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  int requests() const { return requests_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> requests_{0};
  bool bound_ = false;
};

TEST(ConsoleInBrowser, ErrorReportsReachTheDiscoveredBackendAndTheCloudGetsOnlyTheMessage) {
  const std::string user = "erin", password = "erin-cloud-pass-5731";
  testsupport::FakeCloud cloud;
  cloud.AddAccount(user, password, "erin@example.com");
  HeldPort held(4242);
  ASSERT_TRUE(held.bound()) << "port 4242 is taken";

  const std::map<std::string, std::string> env = {{"MARVETIDE_CLOUD_API_BASE", cloud.BaseURL()}};
  testsupport::ServiceInstance svc;
  ASSERT_TRUE(svc.Start(env)) << svc.proc->Stdout() << svc.proc->Stderr();
  ASSERT_NE(svc.port, 4242);
  const int port = svc.port;
  browsertest::ConsoleServer console(svc.appdata / "velnora");
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";

  // The script stops the backend and starts it again on the same port.
  browsertest::BackendControl control(svc, env);

  runScript("error_reporting.test.mjs", {{"CONSOLE_URL", console.BaseURL() + "/"},
                                         {"BACKEND_PORT", std::to_string(port)},
                                         {"CLOUD_URL", cloud.BaseURL()},
                                         {"CONTROL_URL", control.BaseURL()},
                                         {"USER_NAME", user},
                                         {"USER_PASSWORD", password}});

  EXPECT_EQ(held.requests(), 0);
  // The first report through the cloud syncs the key, once for the whole run;
  // the cloud sees each message alone, whatever else the record held.
  EXPECT_EQ(cloud.Requests(testsupport::FakeCloud::kAPIKeyPath).size(), 1u);
  std::vector<nlohmann::json> logs;
  for (const auto& r : cloud.Requests(testsupport::FakeCloud::kLogsPath)) logs.push_back(r.Json());
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], (nlohmann::json{{"error_message", "first report through the cloud"}}));
  EXPECT_EQ(logs[1], (nlohmann::json{{"error_message", "second report through the cloud"}}));
  for (const auto& body : logs) EXPECT_EQ(body.size(), 1u) << body.dump();
  ASSERT_EQ(svc.Stop(), 0);
}

}  // namespace
