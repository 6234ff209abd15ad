/*
 * Finds and runs child programs without a shell. LookPath resolves the program. RunProcess then
 * wires the child's standard streams to close-on-exec pipes or the null device and spawns it in a
 * new process group with reset signal state. A poll loop feeds standard input and collects output
 * until every pipe closes, then waits for the exit status. A context end at any point kills the
 * group and reaps the child through one shared path, while Fd and SpawnSetup release descriptors
 * and spawn state on every return.
 */
#include "platform/process.h"

#include <atomic>

#include "platform/loop_check.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace platform {

namespace {

using namespace std::chrono_literals;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Moving leaves the source at -1, so only one owner ever closes a given descriptor.
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Resetting to -1 after closing makes a second Close, or the destructor after an early Close, do
  // nothing; RunProcess relies on this when it closes pipe ends early.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec, so that a child started at the same moment by another
  // thread does not inherit our ends and hold them open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: {}", std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string signalName(int sig) {
  const char* s = ::strsignal(sig);
  std::string name = s ? s : fmt::format("signal {}", sig);
  // Only the first letter is lower-cased, so a description such as "Killed" reads "signal: killed"
  // in ExitError.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  // Only regular files this process may execute count; a folder of the same name is passed over.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// The spawn attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The negative pid signals the whole group the child leads, grandchildren included; the second
// call reaches the child itself as well, and errors from either call are ignored.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

ProcessResult fromStatus(int status) {
  ProcessResult r;
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
  return r;
}

// Writes to the child's standard input without letting a closed pipe raise
// SIGPIPE in this process: the signal is blocked on this thread for the write
// and a pending one is taken back.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  // Only a write that failed with EPIPE can have raised SIGPIPE; taking the pending signal with a
  // zero timeout keeps it from being delivered once the old mask is restored.
  if (w < 0 && saved == EPIPE) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // errno is put back after the mask calls, so the caller still sees the write's own failure.
  errno = saved;
  return w;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    if (isExecutableFile(std::filesystem::path(name))) return std::string(name);
    return Fail("exec: \"{}\": no such executable file", name);
  }
  // An empty name searches nothing and falls through to the not-found failure.
  if (!name.empty()) {
    std::string path_list = Getenv("PATH").value_or("");
    size_t start = 0;
    // The <= lets a trailing colon yield a last empty entry: with PATH "/usr/bin:" the entries are
    // "/usr/bin" and "", and the empty one is skipped.
    while (start <= path_list.size()) {
      size_t end = path_list.find(':', start);
      if (end == std::string::npos) end = path_list.size();
      std::string dir = path_list.substr(start, end - start);
      start = end + 1;
      if (dir.empty()) continue;  // the working folder is never searched implicitly
      auto candidate = std::filesystem::path(dir) / name;
      if (isExecutableFile(candidate)) return candidate.string();
    }
  }
  return Fail("exec: \"{}\": executable file not found in $PATH", name);
}

std::optional<Error> ExitError(const ProcessResult& result) {
  // A signal is reported ahead of the exit code, which keeps its -1 default in that case.
  if (result.term_signal != 0) return Errorf("signal: {}", signalName(result.term_signal));
  if (result.exit_code != 0) return Errorf("exit status {}", result.exit_code);
  return std::nullopt;
}

namespace {
std::atomic<uint64_t> process_starts{0};
}  // namespace

uint64_t ProcessStartCount() { return process_starts.load(std::memory_order_relaxed); }

Result<ProcessResult> RunProcess(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
                                 const ProcessOptions& options, ProcessResult* partial) {
  // This is reported first, so a call from an event-loop thread is counted even when the lookup
  // fails.
  NoteBlocking("child process");
  auto path = LookPath(program);
  if (!path) return std::unexpected(path.error());
  // The lookup runs before the context check, so a missing program is reported even for a context
  // that has already ended.
  if (auto e = ctx.Err()) return Fail(*e);

  Context run = ctx;
  std::function<void()> release = [] {};
  // With a time limit, run also ends when the limit passes; the guard below calls release on every
  // return.
  if (options.time_limit) std::tie(run, release) = Context::WithTimeout(ctx, *options.time_limit);
  struct Release {
    std::function<void()>& f;
    ~Release() { f(); }
  } release_guard{release};

  Pipe out, err, in;
  SpawnSetup setup;
  auto* fa = &setup.actions;
  if (options.output != OutputMode::kDiscard) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    out = std::move(*p);
    posix_spawn_file_actions_adddup2(fa, out.write.get(), STDOUT_FILENO);
    if (options.output == OutputMode::kSeparate) {
      auto e = makePipe();
      if (!e) return std::unexpected(e.error());
      err = std::move(*e);
      posix_spawn_file_actions_adddup2(fa, err.write.get(), STDERR_FILENO);
    } else {
      // In combined mode both streams are duplicated onto the one write end, so their bytes land
      // in result.output in the order the child wrote them.
      posix_spawn_file_actions_adddup2(fa, out.write.get(), STDERR_FILENO);
    }
  } else {
    // Discarded and absent streams are opened on the null device inside the child, so none of our
    // descriptors is held for them.
    posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.input) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    in = std::move(*p);
    posix_spawn_file_actions_adddup2(fa, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  // Own process group (so the whole tree can be killed), no blocked signals
  // and default dispositions, whatever this service set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // A group of 0 makes the child's own pid its group id, which is the group that killGroup's
  // negative pid targets.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  std::vector<char*> argv;
  // argv[0] is the resolved path, not the name as the caller gave it.
  argv.push_back(const_cast<char*>(path->c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), fa, &setup.attr, argv.data(), environ);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return Fail("fork/exec {}: {}", *path, std::strerror(rc));
  process_starts.fetch_add(1, std::memory_order_relaxed);

  // The child holds its own copies now; keeping ours open would hide its end of output.
  out.write.Close();
  err.write.Close();
  in.read.Close();
  // Non-blocking, so a write into a full pipe returns with what fit instead of stalling the loop
  // while output goes unread.
  if (in.write.open()) ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  ProcessResult result;
  const std::string& input = options.input ? *options.input : std::string();
  size_t written = 0;
  // With empty input the pipe is closed at once, and the child reads end-of-file straight away.
  if (in.write.open() && input.empty()) in.write.Close();

  // Every failure after the spawn goes through here: the group is killed and the child is reaped,
  // with waitpid retried on EINTR, and the output read so far is copied to partial.
  auto stop = [&](const Error& why) -> Result<ProcessResult> {
    killGroup(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (partial) *partial = result;
    return Fail(why);
  };

  char buf[64 * 1024];
  // The poll set is rebuilt on each pass from the ends still open; each entry's owner lets the
  // loop close that end, and a null sink marks standard input.
  for (;;) {
    if (auto e = run.Err()) return stop(*e);

    pollfd fds[3];
    Fd* owners[3];
    std::string* sinks[3];
    nfds_t n = 0;
    if (out.read.open()) {
      fds[n] = {out.read.get(), POLLIN, 0};
      owners[n] = &out.read;
      sinks[n++] = &result.output;
    }
    if (err.read.open()) {
      fds[n] = {err.read.get(), POLLIN, 0};
      owners[n] = &err.read;
      sinks[n++] = &result.error_output;
    }
    if (in.write.open()) {
      fds[n] = {in.write.get(), POLLOUT, 0};
      owners[n] = &in.write;
      sinks[n++] = nullptr;
    }

    if (n == 0) {
      // Every pipe is closed: wait for the exit itself, still answering to the context.
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ProcessResult done = fromStatus(status);
        done.output = std::move(result.output);
        done.error_output = std::move(result.error_output);
        return done;
      }
      if (r < 0 && errno != EINTR) return Fail("wait: {}", std::strerror(errno));
      // WNOHANG never blocks, and this sleep sets how often the exit is checked.
      run.SleepFor(5ms);
      continue;
    }

    // The 50 ms timeout bounds how long a context end can go unseen while pipes are still open.
    int ready = ::poll(fds, n, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      return stop(Errorf("poll: {}", std::strerror(saved)));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {  // standard input
        // A hang-up means the child closed its input, so any bytes not yet written are dropped.
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          owners[i]->Close();
          continue;
        }
        ssize_t w = writeNoSigpipe(fds[i].fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing the end once everything is written is what gives the child end-of-file; other
        // write errors close it too.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) owners[i]->Close();
        continue;
      }
      // Output is read 64 KiB at a time; end-of-file or a hard error closes that end, while EINTR
      // and EAGAIN leave it open for the next poll.
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->Close();
      }
    }
  }
}

}  // namespace platform
