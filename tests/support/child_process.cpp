/*
 * Starts a program as a child with posix_spawn, its stdin from /dev/null, its stderr and (unless
 * the caller names a file) its stdout sent to fresh files in the temp directory. A test can then
 * signal it, poll for its exit, and read or wait on its output. Wait records the status once the
 * child is reaped, after which Signal and the destructor no longer touch the pid. The destructor
 * kills and reaps a child still running and removes the output files it created.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& stdout_to) {
  static std::atomic<int> counter{0};  // children may be started from several threads
  // The pid plus a counter shared by all threads keeps the file names of children in one process,
  // and of parallel test processes, apart.
  std::string stem = "child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  out_ = std::filesystem::temp_directory_path() / (stem + ".out");
  err_ = std::filesystem::temp_directory_path() / (stem + ".err");

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The given variables are laid over the inherited environment; an empty value removes the
  // variable, so a test can unset one.
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  // These strings own the memory envp and argv point into, so they must outlive the posix_spawn
  // call.
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_to.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    own_out_ = false;
    // No O_CREAT or O_TRUNC here: the caller's file must already exist. Since own_out_ is false,
    // Stdout returns empty and the destructor leaves that file alone.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_to.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (own_out_) std::filesystem::remove(out_, ec);
  std::filesystem::remove(err_, ec);
}

// Once reaped, the pid may already name another process: it is never signalled again.
void ChildProcess::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (reaped_) return exit_status_;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A killed child reports 128 plus the signal, e.g. SIGKILL (9) gives 137, like a shell.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // The deadline is checked after waitpid, so a zero limit still polls once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::WaitForStdout(const std::string& needle, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (Stdout().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ChildProcess::Stdout() const { return own_out_ ? ReadFile(out_) : std::string(); }
std::string ChildProcess::Stderr() const { return ReadFile(err_); }

}  // namespace testsupport
