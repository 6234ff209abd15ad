#pragma once
// What a shell test runs on: its own Xvfb display, a temporary program folder
// laid out as an installed velnora (the built velnora and marvetide, data/ and
// models/ linked, the packaged _up_/config.yaml), a temporary per-user folder,
// and the running velnora with its captured output.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace shelltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `done` holds; false after `limit`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// True while the process runs (a zombie has ended).
inline bool Alive(pid_t pid) {
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// An X server on a display number of its own (-displayfd picks a free one), so
// cases may run side by side.
class Xvfb {
 public:
  Xvfb() {
    proc_ = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        fs::temp_directory_path());
    if (proc_->WaitForStdout("\n", 60s)) {
      std::string out = proc_->Stdout();
      display_ = ":" + out.substr(0, out.find('\n'));
    }
  }
  ~Xvfb() { Stop(); }
  const std::string& display() const { return display_; }

  // Ends the server, as a display goes away under its programs; once only.
  void Stop() {
    if (!proc_) return;
    proc_->Signal(SIGTERM);
    proc_->Wait(30s);
    proc_.reset();
  }

 private:
  std::unique_ptr<testsupport::ChildProcess> proc_;
  std::string display_;
};

// `tool` with arguments on the test's display; its standard output, or nothing on failure.
inline std::optional<std::string> RunTool(const std::string& display, const std::string& tool,
                                          const std::vector<std::string>& args) {
  testsupport::ChildProcess p("/usr/bin/" + tool, args, fs::temp_directory_path(), {{"DISPLAY", display}});
  auto status = p.Wait(60s);
  if (status != 0) return std::nullopt;
  return p.Stdout();
}

class ShellRun {
 public:
  enum class Backend {
    kProgramFolder,
    kBinariesOnly,
    kNone,
    kNotExecutable,  // a marvetide without execute permission
    kDescriptorReport,  // a stand-in that prints its open descriptors, then waits for SIGTERM
  };

  explicit ShellRun(Backend backend = Backend::kProgramFolder) {
    link(testsupport::BinaryDir() / "desktop/velnora", program / "velnora");
    fs::path backendAt = backend == Backend::kBinariesOnly ? program / "binaries/marvetide" : program / "marvetide";
    if (backend == Backend::kDescriptorReport) {
      link(testsupport::BinaryDir() / "tests/desktop/descriptor_report", backendAt);
    } else if (backend == Backend::kNotExecutable) {
      fs::copy_file(testsupport::BinaryDir() / "cmd/marvetide/marvetide", backendAt);
      fs::permissions(backendAt, fs::perms::owner_read | fs::perms::owner_write);
    } else if (backend != Backend::kNone) {
      link(testsupport::BinaryDir() / "cmd/marvetide/marvetide", backendAt);
    }
    fs::create_directory_symlink(testsupport::SourceDir() / "data", program / "data");
    fs::create_directory_symlink(testsupport::SourceDir() / "models", program / "models");
    fs::create_directories(program / "_up_");
    fs::copy_file(testsupport::SourceDir() / "desktop/config.yaml", program / "_up_/config.yaml");
  }
  ~ShellRun() { Stop(); }

  // The packaged configuration names port 4242, where every shell's backend
  // would start; a case that does not need that port lets the backend take any
  // free one, so that it can run beside the others.
  void UseAnyFreePort() { testsupport::WriteFile(program / "_up_/config.yaml", "server:\n  port: 0\n"); }

  fs::path PerUser() const { return home / "share/velnora"; }
  std::string PerUserFile(const std::string& name) const { return testsupport::ReadFile(PerUser() / name); }
  std::string ProgramFile(const std::string& name) const { return testsupport::ReadFile(program / name); }

  // `env` adds to or replaces the fixed environment below (an empty value unsets).
  void Start(const std::string& display, const std::map<std::string, std::string>& env = {}) {
    status_.reset();
    std::map<std::string, std::string> vars{{"DISPLAY", display},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                                           {"HOME", home.path().string()},
                                           {"XDG_DATA_HOME", (home / "share").string()},
                                           {"XDG_CACHE_HOME", (home / "cache").string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"XDG_RUNTIME_DIR", ""},
                                           {"LOCALAPPDATA", ""},
                                           {"APPDATA", ""},
                                           {"MARVETIDE_CLOUD_API_BASE", ""},
                                           {"GOOGLE_API_BASE", "http://127.0.0.1:9"},
                                           {"OLLAMA_API_BASE", "http://127.0.0.1:9"},
                                           {"LLAMA_CPP_API_BASE", "http://127.0.0.1:9"},
                                           {"LOG_LEVEL", ""},
                                           {"PATH", "/usr/bin:/bin"}};
    for (const auto& [name, value] : env) vars[name] = value;
    proc_ = std::make_unique<testsupport::ChildProcess>(program / "velnora", std::vector<std::string>{}, home.path(), vars);
  }

  // The backend's id from the launcher's line; 0 until it is there.
  pid_t BackendPid() const {
    const std::string marker = "[Backend] Process spawned successfully, PID: ";
    std::string out = Stdout();
    auto at = out.find(marker);
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(out.substr(at + marker.size())));
  }

  bool WaitForStdout(const std::string& needle, std::chrono::milliseconds limit = 120s) {
    return proc_ && proc_->WaitForStdout(needle, limit);
  }

  pid_t Pid() const { return proc_ ? proc_->pid() : 0; }

  // Sends `sig` while velnora runs; once it has been reaped its id may belong to
  // another process, so nothing is sent.
  void Signal(int sig) {
    if (proc_) proc_->Signal(sig);
  }

  // The exit status once velnora has ended by itself (reaped, its output kept),
  // nothing when it still runs after `limit`. After the end it gives the same status.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    if (!proc_) return status_;
    auto status = proc_->Wait(limit);
    if (!status) return std::nullopt;
    status_ = status;
    finished_out_ = proc_->Stdout();
    finished_err_ = proc_->Stderr();
    proc_.reset();
    return status_;
  }

  // `sig` (SIGTERM unless said) and the exit status; the output stays readable.
  // Velnora that has already ended gets no signal, only its status back.
  std::optional<int> Stop(int sig = SIGTERM) {
    Signal(sig);
    return WaitForExit(60s);
  }
  std::string Stdout() const { return proc_ ? proc_->Stdout() : finished_out_; }
  std::string Stderr() const { return proc_ ? proc_->Stderr() : finished_err_; }

  testsupport::TempDir program;
  testsupport::TempDir home;

 private:
  std::unique_ptr<testsupport::ChildProcess> proc_;
  std::optional<int> status_;
  static void link(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }
  std::string finished_out_, finished_err_;
};

// A marvetide started as a user would by hand: its own working folder (any
// free port) and per-user folder, no shell. Check that it serves with
// Serving() before relying on it.
inline std::unique_ptr<testsupport::ChildProcess> StartByHand(const fs::path& marvetide,
                                                              const testsupport::TempDir& work,
                                                              const testsupport::TempDir& data) {
  testsupport::WriteFile(work / "config.yaml", "server:\n  port: 0\n");
  return std::make_unique<testsupport::ChildProcess>(
      marvetide, std::vector<std::string>{}, work.path(),
      std::map<std::string, std::string>{{"LOCALAPPDATA", data.path().string()},
                                         {"GOOGLE_API_BASE", "http://127.0.0.1:9"},
                                         {"OLLAMA_API_BASE", "http://127.0.0.1:9"},
                                         {"LLAMA_CPP_API_BASE", "http://127.0.0.1:9"}});
}

// True once a backend started by hand announces its server (within a generous limit).
inline bool Serving(testsupport::ChildProcess& backend) {
  return backend.WaitForStdout("[Backend] Server will start on", 120s);
}

// Lines of `text` that start with one of the prefixes, in order.
inline std::vector<std::string> LinesStarting(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const auto& p : prefixes) {
      if (line.starts_with(p)) {
        out.push_back(line);
        break;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The port in `per_user`/port.json, 0 while there is none.
inline int PortFromFile(const fs::path& per_user) {
  auto port = nlohmann::json::parse(testsupport::ReadFile(per_user / "port.json"), nullptr, false);
  return port.is_object() ? port.value("port", 0) : 0;
}

// The window's id once it is mapped, else empty.
inline std::string WindowId(const std::string& display) {
  auto found = RunTool(display, "xdotool", {"search", "--onlyvisible", "--name", "^velnora$"});
  if (!found || found->empty()) return {};
  return found->substr(0, found->find('\n'));
}

inline fs::path ScreenshotDir() {
  fs::path dir = testsupport::BinaryDir() / "screenshots";
  fs::create_directories(dir);
  return dir;
}

}  // namespace shelltest
