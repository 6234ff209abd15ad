#pragma once
// Runs the Node test-runner scripts of this folder with the peers' addresses,
// the screenshot folder, the shell's bridge script and the console's own
// node_modules (for playwright-core).

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace browsertest {

inline std::filesystem::path browserDir() { return testsupport::SourceDir() / "tests/browser"; }

// Starts the script and returns at once; the caller waits.
inline std::unique_ptr<testsupport::ChildProcess> startScript(const std::string& script,
                                                               std::map<std::string, std::string> env) {
  std::filesystem::path shots = testsupport::BinaryDir() / "screenshots";
  std::filesystem::create_directories(shots);
  env["SCREENSHOT_DIR"] = shots.string();
  env["BRIDGE_SCRIPT"] = (testsupport::SourceDir() / "desktop/src/lib/bridge.js").string();
  env["FRONTEND_DIR"] = (testsupport::SourceDir() / "frontend").string();
  return std::make_unique<testsupport::ChildProcess>(
      "/usr/bin/node", std::vector<std::string>{"--test", "--test-reporter=spec", script}, browserDir(), env);
}

// Waits for a started script and expects it to pass.
inline void expectPassed(testsupport::ChildProcess& node) {
  using namespace std::chrono_literals;
  auto status = node.Wait(600s);
  std::cout << node.Stdout();
  EXPECT_EQ(status, 0) << node.Stdout() << node.Stderr();
}

inline void runScript(const std::string& script, std::map<std::string, std::string> env) {
  expectPassed(*startScript(script, std::move(env)));
}

}  // namespace browsertest
