#include "spawn_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "backend_pid.h"
#include "backend_record.h"
#include "text_format.h"

namespace velnora {
namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFile(const std::filesystem::path& path, const std::string& text, int mode_flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flags, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text.data(), text.size());
  return ::close(fd) == 0 && ok;
}

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;
  int out = -1;  // read ends, close-on-exec
  int err = -1;
};

// Runs in the forked child, where only async-signal-safe calls are allowed.
// Reports a failure as its errno through `report` and ends.
[[noreturn]] void execBackend(const char* program, char* const argv[], const char* dir, int out, int err, int report,
                              pid_t shell) {
  // The backend never outlives its shell, even where the shell cannot act
  // (killed, or its display gone): it gets SIGTERM, and with it its orderly
  // shut-down, when the thread that started it ends. That thread waits for the
  // backend, so it ends only with the shell.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != shell) _exit(127);
  int failed = 0;
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(dir) != 0) failed = errno;
  // The backend starts with ordinary signal handling whatever the shell's toolkit changed.
  struct sigaction ordinary {};
  ordinary.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(sig, &ordinary, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only the three standard streams reach the backend: the shell's own
  // descriptors (the display connection, random sources, the web view's pipes)
  // are closed by the exec; the report pipe stays usable until then.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3, limit = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < limit; ++fd) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  if (failed == 0) {
    ::execv(program, argv);
    failed = errno;
  }
  while (::write(report, &failed, sizeof failed) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The backend with no arguments, the shell's environment, its own working
// folder, standard output and error on pipes and standard input inherited.
SpawnResult startProcess(const BackendLaunch& launch) {
  int outPipe[2], errPipe[2], reportPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return {.error = errno};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(outPipe[0]), ::close(outPipe[1]);
    return {.error = error};
  }
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
    return {.error = error};
  }
  // Everything the child needs is prepared before the fork: it may not allocate.
  std::string program = launch.backend_path.string();
  std::string dir = launch.working_dir.string();
  char* argv[] = {program.data(), nullptr};
  pid_t shell = ::getpid();
  SpawnResult r;
  r.pid = ::fork();
  if (r.pid == 0) execBackend(program.c_str(), argv, dir.c_str(), outPipe[1], errPipe[1], reportPipe[1], shell);
  if (r.pid < 0) r.error = errno;
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(reportPipe[1]);
  if (r.pid > 0) {
    // The report pipe closes at a successful exec and carries the errno otherwise.
    int childError = 0;
    ssize_t n;
    while ((n = ::read(reportPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childError)) {
      r.error = childError;
      ::waitpid(r.pid, nullptr, 0);
    }
  }
  ::close(reportPipe[0]);
  if (r.error != 0) {
    ::close(outPipe[0]), ::close(errPipe[0]);
    return {.error = r.error};
  }
  r.out = outPipe[0];
  r.err = errPipe[0];
  return r;
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& path, const std::string& text) { return writeFile(path, text, O_TRUNC); }
bool AppendFile(const std::filesystem::path& path, const std::string& text) { return writeFile(path, text, O_APPEND); }

std::string ExitStatusText(int child_code, int child_status) {
  if (child_code == CLD_EXITED) return "exit code: " + std::to_string(child_status);
  return "signal: " + std::to_string(child_status);
}

void spawn_backend(BackendLaunch launch) {
  launch.startup_text += "Spawning backend thread\n";
  launch.startup_text += "Working directory: " + Quoted(launch.working_dir) + "\n";
  Out("[Backend] Spawning backend process: " + Quoted(launch.backend_path));
  Out("[Backend] Working directory: " + Quoted(launch.working_dir));

  SpawnResult child = startProcess(launch);
  if (child.error != 0) {
    std::string error = ErrnoText(child.error);
    Err("[Backend] Failed to spawn process: " + error);
    launch.startup_text += "✗ FAILED to spawn: " + error + "\n";
    launch.startup_text += "Error: " + error + "\n";
    ReplaceFile(launch.shell_log, launch.startup_text);
    return;
  }
  BACKEND_PID.store(static_cast<uint32_t>(child.pid));
  RecordBackend(launch.pid_record, child.pid, launch.backend_path);
  Out("[Backend] Process spawned successfully, PID: " + std::to_string(child.pid));
  launch.startup_text += "✓ Backend spawned with PID: " + std::to_string(child.pid) + "\n";

  try {
    std::thread(pipe_to_log, launch.backend_log, child.out).detach();
    std::thread(pipe_to_log, launch.backend_log, child.err).detach();
  } catch (const std::system_error& e) {
    Err(std::string("failed to spawn thread: ") + e.what());
  }
  ReplaceFile(launch.shell_log, launch.startup_text);
  // The launcher is the waiter: the backend's end-with-its-shell signal is tied
  // to the thread that started it, which must therefore outlive the backend.
  wait_backend(child.pid, launch.shell_log, launch.pid_record);
}

void pipe_to_log(std::filesystem::path log, int fd) {
  // Without the log the copier still drains the pipe: a backend writing into a
  // pipe nobody reads would be ended by SIGPIPE or block.
  int out = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out >= 0) writeAll(out, buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out >= 0) ::close(out);
}

void wait_backend(pid_t pid, std::filesystem::path shell_log, std::filesystem::path pid_record) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  int waitError = rc == 0 ? 0 : errno;
  if (waitError == 0) {
    std::string status = ExitStatusText(info.si_code, info.si_status);
    Out("[Backend] Process exited with status: " + status);
    AppendFile(shell_log, "Backend exited with status: " + status + "\n");
  } else {
    std::string error = ErrnoText(waitError);
    Err("[Backend] Error waiting for process: " + error);
    AppendFile(shell_log, "Error waiting for backend: " + error + "\n");
  }
  // Cleared while the ended process still holds its id, and after the exit line,
  // so an exit that waits for the clear finds the line written.
  ForgetBackend(pid_record, pid);
  BACKEND_PID.store(0);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace velnora
