#pragma once
// The backend this shell started, remembered in the per-user folder so that
// the next start can end it if the shell died without stopping it. Only that
// process is ended, and only while it still runs the recorded executable: a
// marvetide started by hand, or a process that inherited the id, is left alone.

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace velnora {

inline constexpr const char* kBackendRecordName = "backend.pid";

// Writes "<pid>\n<executable>\n" (owner-only); a failure only loses the record.
void RecordBackend(const std::filesystem::path& record, pid_t pid, const std::filesystem::path& executable);

// Removes the record when it still names `pid`.
void ForgetBackend(const std::filesystem::path& record, pid_t pid);

// Ends the recorded backend when it still runs, with the same signals as at
// exit, and removes the record. Returns the id it ended, 0 for none.
pid_t EndRecordedBackend(const std::filesystem::path& record);

// SIGTERM, then a wait until `gone()` holds for at most the backend's own 10 s
// shut-down limit, then SIGKILL and a short wait.
void StopProcess(pid_t pid, const std::function<bool()>& gone);

}  // namespace velnora
