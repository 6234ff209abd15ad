// Browser tests of the console: the real marvetide over a temporary per-user
// folder (its Google key at the fake provider), the console served from the
// embedded table on 127.0.0.1:5173, and the Node test-runner scripts of this
// folder driving Debian's chromium through playwright-core.

#include <gtest/gtest.h>

#include <iostream>

#include "console_server.h"
#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

std::filesystem::path browserDir() { return testsupport::SourceDir() / "tests/browser"; }

// Runs one script under Node's test runner with the peers' addresses.
void runScript(const std::string& script, std::map<std::string, std::string> env) {
  std::filesystem::path shots = testsupport::BinaryDir() / "screenshots";
  std::filesystem::create_directories(shots);
  env["SCREENSHOT_DIR"] = shots.string();
  env["BRIDGE_SCRIPT"] = (testsupport::SourceDir() / "desktop/src/lib/bridge.js").string();
  env["FRONTEND_DIR"] = (testsupport::SourceDir() / "frontend").string();
  ChildProcess node("/usr/bin/node", {"--test", "--test-reporter=spec", script}, browserDir(), env);
  auto status = node.Wait(600s);
  std::cout << node.Stdout();
  EXPECT_EQ(status, 0) << node.Stdout() << node.Stderr();
}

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

}  // namespace
