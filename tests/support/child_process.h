#pragma once
// Starts a built program as a child for black-box tests: its own working
// directory and environment additions, output captured to files, signals, and
// a bounded wait.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // `env` entries are added to (or, with an empty value, removed from) the test's environment.
  // `stdout_to` replaces the captured standard output (e.g. a pipe the test never reads);
  // Stdout() is then empty.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
               const std::filesystem::path& stdout_to = {});
  ~ChildProcess();  // kills a child that is still running

  void Signal(int sig);
  // The exit status (kept once the child is reaped), or nothing when the child
  // is still running after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Polls standard output until it contains `needle`; false after `limit`.
  bool WaitForStdout(const std::string& needle, std::chrono::milliseconds limit);

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = 0;  // once reaped_
  std::filesystem::path out_, err_;
  bool own_out_ = true;
};

}  // namespace testsupport
