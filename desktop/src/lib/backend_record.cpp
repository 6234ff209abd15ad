#include "backend_record.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/key_protection.h"

namespace velnora {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  pid_t pid = 0;
  std::string executable;
};

Recorded readRecord(const std::filesystem::path& record) {
  auto text = platform::ReadWholeFile(record);
  if (!text) return {};
  std::istringstream in(*text);
  Recorded r;
  std::string pidLine;
  if (!std::getline(in, pidLine) || !std::getline(in, r.executable)) return {};
  try {
    r.pid = static_cast<pid_t>(std::stol(pidLine));
  } catch (...) {
    return {};
  }
  return r.pid > 1 ? r : Recorded{};
}

// True while `pid` runs `executable` (also when that file was replaced since).
bool runs(pid_t pid, const std::string& executable) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  return exe == executable || exe == executable + " (deleted)";
}

bool waitUntil(const std::function<bool()>& gone, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

void RecordBackend(const std::filesystem::path& record, pid_t pid, const std::filesystem::path& executable) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(executable, ec);
  (void)platform::WriteUserOnlyFile(record, std::to_string(pid) + "\n" + (ec ? executable : canonical).string() + "\n");
}

void ForgetBackend(const std::filesystem::path& record, pid_t pid) {
  if (readRecord(record).pid != pid) return;
  std::error_code ec;
  std::filesystem::remove(record, ec);
}

void StopProcess(pid_t pid, const std::function<bool()>& gone) {
  ::kill(pid, SIGTERM);
  // The backend's orderly shut-down takes at most 10 s.
  if (waitUntil(gone, 10s)) return;
  ::kill(pid, SIGKILL);
  waitUntil(gone, 5s);
}

pid_t EndRecordedBackend(const std::filesystem::path& record) {
  Recorded r = readRecord(record);
  std::error_code ec;
  std::filesystem::remove(record, ec);
  if (r.pid == 0 || !runs(r.pid, r.executable)) return 0;
  StopProcess(r.pid, [&] { return !runs(r.pid, r.executable); });
  return r.pid;
}

}  // namespace velnora
