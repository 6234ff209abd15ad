/*
 * Runs the real marvetide binary for black-box tests. An Instance owns two temporary folders: the
 * child's working directory and the folder exported as LOCALAPPDATA. It also owns the running
 * ChildProcess. start writes config.yaml before launching, and serverLog and waitForPortFile read
 * files the process writes under those folders.
 */
#pragma once
// The real marvetide binary in a temporary working directory with a temporary
// per-user folder, for black-box tests.

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace marvetidetest {

inline std::filesystem::path binary() { return testsupport::BinaryDir() / "cmd/marvetide/marvetide"; }

struct Instance {
  testsupport::TempDir work;
  testsupport::TempDir appdata;
  std::unique_ptr<testsupport::ChildProcess> proc;

  // `stdout_to`: see ChildProcess.
  void start(const std::vector<std::string>& args = {}, const std::string& config = "server:\n  port: 0\n",
             const std::filesystem::path& stdout_to = {}) {
    // An empty config skips the write, so a config.yaml left by an earlier start on the same
    // Instance stays in place.
    if (!config.empty()) testsupport::WriteFile(work / "config.yaml", config);
    // Replaces any earlier process held in proc. The child runs in work with a fixed per-user
    // folder, a fixed encryption key and an empty LOG_LEVEL.
    proc = std::make_unique<testsupport::ChildProcess>(binary(), args, work.path(),
                                          std::map<std::string, std::string>{
                                              {"LOCALAPPDATA", appdata.path().string()},
                                              {"MARVETIDE_ENCRYPTION_KEY", "lifecycle-test-key"},
                                              {"LOG_LEVEL", ""}},
                                          stdout_to);
  }
  std::string serverLog() const { return testsupport::ReadFile(work / "logs/server.log"); }
  // The port from port.json once the service has written it, else 0 after `limit`.
  int waitForPortFile(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    auto path = appdata / "velnora/port.json";
    while (std::chrono::steady_clock::now() < until) {
      std::string text = testsupport::ReadFile(path);
      // Parsing with exceptions off yields a discarded value instead of throwing. A missing or
      // half-written file therefore fails the check below, and the loop tries again 20 ms later.
      auto doc = nlohmann::json::parse(text, nullptr, false);
      if (doc.is_object() && doc.contains("port")) return doc["port"].get<int>();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
};

}  // namespace marvetidetest
