#include "setup_shell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_record.h"
#include "platform/key_protection.h"
#include "platform/paths.h"
#include "spawn_backend.h"
#include "text_format.h"

namespace velnora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string line(std::string_view label, const fs::path& p) { return std::string(label) + Quoted(p) + "\n"; }
std::string existsLine(std::string_view label, const fs::path& p) {
  return std::string(label) + Quoted(p) + " exists: " + std::string(YesNo(pathExists(p))) + "\n";
}

// The folder report's copy step: only when `to` is missing and `from` exists.
void copyWhereMissing(const fs::path& from, const fs::path& to, std::string_view console_line,
                      std::string_view report_line, std::string_view what, std::string& report) {
  if (pathExists(to) || !pathExists(from)) return;
  Out(std::string(console_line));
  report += std::string(report_line) + "\n";
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  report += ec ? std::string(what) + " copy FAILED: " + ErrorText(ec) + "\n" : std::string(what) + " copied OK\n";
}

}  // namespace

const char* TargetTriple() {
#if defined(__x86_64__)
  return "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#else
  return "unknown-unknown-linux-gnu";
#endif
}

bool FindShellFolders(ShellFolders& folders) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return false;
  folders.resource_dir = exe.parent_path();
  folders.program_dir = exe.parent_path();
  folders.per_user_dir = platform::PerUserDir();
  return true;
}

void setup_shell(const ShellFolders& folders) {
  const fs::path& resource = folders.resource_dir;
  const fs::path& app = folders.program_dir;
  const fs::path& perUser = folders.per_user_dir;
  Out("[Shell] Resource directory: " + Quoted(resource));

  const fs::path up = resource / "_up_";
  const fs::path packagedData = pathExists(up / "data") ? up / "data" : resource / "data";
  const fs::path packagedConfig = pathExists(up / "config.yaml") ? up / "config.yaml" : resource / "config.yaml";
  Out("[Shell] Data directory exists: " + std::string(YesNo(pathExists(packagedData))));
  Out("[Shell] Config file exists: " + std::string(YesNo(pathExists(packagedConfig))));

  // Only the backend this shell recorded is ended: nothing is ended by name.
  Out("[Shell] Killing any existing marvetide processes...");
  EndRecordedBackend(perUser / kBackendRecordName);
  std::this_thread::sleep_for(500ms);

  Out("[Shell] Attempting to start marvetide backend...");
  (void)platform::CreateUserOnlyDirs(perUser);
  const fs::path shellLog = perUser / "shell-debug.log";
  const fs::path backendLog = perUser / "backend.log";

  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  std::string startup = "[Shell Backend Startup Log]\nTimestamp: " + std::to_string(seconds) + "\n" +
                        line("App directory: ", app) + line("Resource directory: ", resource) +
                        line("App data directory: ", perUser);
  Out("[Backend] App directory: " + Quoted(app));
  Out("[Backend] Resource directory: " + Quoted(resource));

  std::string report = line("App dir: ", app) + line("Resource dir: ", resource) +
                       existsLine("Config in resource: ", packagedConfig) +
                       existsLine("Data in resource: ", packagedData);

  fs::path referenceDb = resource / "data" / "data.db";
  for (const fs::path& candidate : {up / "clean-reference.db", resource / "clean-reference.db", up / "data.db",
                                    up / "data" / "data.db", resource / "data.db"}) {
    if (pathExists(candidate)) {
      referenceDb = candidate;
      break;
    }
  }
  const fs::path appConfig = app / "config.yaml";
  const fs::path userDb = perUser / "data.db";
  report += existsLine("App config: ", appConfig) + existsLine("App data: ", app / "data") +
            existsLine("Resource DB: ", referenceDb) + existsLine("App DB: ", userDb);

  copyWhereMissing(packagedConfig, appConfig, "[Shell] Copying config.yaml to app directory", "Copying config.yaml...",
                   "Config", report);
  copyWhereMissing(referenceDb, userDb, "[Shell] Copying clean reference DB to app data directory",
                   "Copying clean-reference.db (reference-only) to app data/data.db...", "Reference DB", report);
  report += "Using packaged reference-only data.db (no user tables populated) when app DB is missing\n";
  ReplaceFile(app / "startup-debug.log", report);

  const std::string named = std::string("marvetide-") + TargetTriple();
  const std::vector<fs::path> candidates = {app / named,      resource / named,
                                            app / "marvetide", resource / "marvetide",
                                            app / "binaries" / "marvetide", resource / "binaries" / "marvetide"};
  std::optional<fs::path> found;
  for (const fs::path& candidate : candidates) {
    bool there = pathExists(candidate);
    startup += "Checking: " + Quoted(candidate) + " - exists: " + std::string(YesNo(there)) + "\n";
    Out("[Backend] Checking for backend at: " + Quoted(candidate) + " - exists: " + std::string(YesNo(there)));
    if (there) {
      found = candidate;
      break;
    }
  }

  if (found) {
    Out("[Backend] Found backend at: " + Quoted(*found));
    startup += line("✓ FOUND backend at: ", *found) + line("Backend executable: ", *found);
    Out("[Backend] Backend executable found!");
    BackendLaunch launch{.startup_text = std::move(startup),
                         .working_dir = found->has_parent_path() ? found->parent_path() : app,
                         .backend_path = *found,
                         .backend_log = backendLog,
                         .shell_log = shellLog,
                         .pid_record = perUser / kBackendRecordName};
    try {
      std::thread(spawn_backend, std::move(launch)).detach();
    } catch (const std::system_error& e) {
      Err(std::string("failed to spawn thread: ") + e.what());
      std::exit(101);
    }
  } else {
    startup += "✗ Backend executable NOT FOUND in any location\nChecked paths:\n";
    for (size_t i = 0; i < candidates.size(); ++i) {
      startup += "  " + std::to_string(i + 1) + ". " + Quoted(candidates[i]) + "\n";
    }
    Err("[Backend] Backend executable not found in any expected location");
    ReplaceFile(shellLog, startup);
  }

  Out("[Shell] Waiting 3 seconds for backend to initialize...");
  std::this_thread::sleep_for(3s);
  Out("[Shell] Setup complete");
}

}  // namespace velnora
