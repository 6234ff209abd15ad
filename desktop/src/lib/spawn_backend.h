#pragma once
// Starting the backend and watching it: the launcher thread starts marvetide
// with its output on two pipes, two copiers append that output raw to
// backend.log, and the launcher then waits for the backend and notes its end in
// shell-debug.log. The shell never restarts a backend and never reads what it
// writes.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velnora {

struct BackendLaunch {
  std::string startup_text;  // the startup text so far; the launcher completes and writes it
  std::filesystem::path working_dir;
  std::filesystem::path backend_path;
  std::filesystem::path backend_log;
  std::filesystem::path shell_log;
  std::filesystem::path pid_record;  // where the started backend is recorded for the next start
};

// Body of the launcher thread; returns once the backend has ended (or did not start).
void spawn_backend(BackendLaunch launch);

// Body of a copier thread: appends everything read from `fd` to `log`, then closes `fd`.
void pipe_to_log(std::filesystem::path log, int fd);

// The launcher's last step: waits for `pid` to end without reaping it, writes
// the exit line, clears BACKEND_PID and the record, then reaps the process.
void wait_backend(pid_t pid, std::filesystem::path shell_log, std::filesystem::path pid_record);

// "exit code: N" for an exit, "signal: N" for an end by a signal.
std::string ExitStatusText(int child_code, int child_status);

// Writes `text` to `path`, creating or replacing it; false on failure.
bool ReplaceFile(const std::filesystem::path& path, const std::string& text);
// Appends `text` to `path`, creating it when missing; false on failure.
bool AppendFile(const std::filesystem::path& path, const std::string& text);

}  // namespace velnora
