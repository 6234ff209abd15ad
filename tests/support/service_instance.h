#pragma once
// The real marvetide binary over a temporary working directory (with the
// shipped data files) and a temporary per-user folder holding one prepared
// user, its Google key pointed at a loopback fake provider. Local runtimes are
// pointed where nothing listens, and no ollama tool is on the path.
// Header-only: only test programs that link the store and the key store include it.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "support/child_process.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"
#include "support/user_folder.h"

namespace testsupport {

class ServiceInstance {
 public:
  static constexpr const char* kDataKey = "service-instance-data-key";

  // Prepares the user; Start() runs the binary.
  explicit ServiceInstance(UserSetup setup = defaultSetup()) : setup_(std::move(setup)) {
    apiKey = PrepareUserFolder(appdata.path(), kDataKey, setup_);
    // The shipped data files, except the local model list: with nothing local
    // installed, the router must not choose a local model.
    std::filesystem::create_directories(work / "data");
    for (const auto& f : std::filesystem::directory_iterator(SourceDir() / "data")) {
      if (f.path().filename() == "local_model_list.yaml") continue;
      std::error_code ec;
      std::filesystem::create_symlink(f.path(), work / "data" / f.path().filename(), ec);
    }
    WriteFile(work / "config.yaml", "server:\n  port: 0\n");
  }
  ~ServiceInstance() { Stop(); }

  static UserSetup defaultSetup() {
    UserSetup s;
    s.providerKeys = {{"google", "google-test-key"}};
    return s;
  }

  // Starts the binary and waits until it answers /health; false on failure.
  bool Start(const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env = {{"LOCALAPPDATA", appdata.path().string()},
                                              {"APPDATA", ""},
                                              {"MARVETIDE_ENCRYPTION_KEY", kDataKey},
                                              {"GOOGLE_API_BASE", google.BaseURL()},
                                              {"OLLAMA_API_BASE", FakeProvider::UnreachableURL()},
                                              {"LLAMA_CPP_API_BASE", FakeProvider::UnreachableURL()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LOG_LEVEL", ""}};
    for (const auto& [k, v] : extraEnv) env[k] = v;
    // A port file left by an earlier start names a port nobody listens on any more.
    std::error_code ignored;
    std::filesystem::remove(appdata / "velnora/port.json", ignored);
    port = 0;
    proc = std::make_unique<ChildProcess>(BinaryDir() / "cmd/marvetide/marvetide", std::vector<std::string>{},
                                          work.path(), env);
    using namespace std::chrono_literals;
    if (!proc->WaitForStdout("[Backend] Server will start on", 60s)) return false;
    // The port file is written just after that line, and the listener opens after it.
    for (int i = 0; i < 1200; ++i, std::this_thread::sleep_for(50ms)) {
      if (port == 0) {
        auto portFile = nlohmann::json::parse(ReadFile(appdata / "velnora/port.json"), nullptr, false);
        if (portFile.is_object()) port = portFile.value("port", 0);
        if (port == 0) continue;
      }
      if (auto r = Client()->Get("/health"); r && r->status == 200) return true;
    }
    return false;
  }

  // SIGTERM and wait; the exit status, or -1 when it did not end.
  int Stop() {
    if (!proc) return -1;
    using namespace std::chrono_literals;
    proc->Signal(SIGTERM);
    int status = proc->Wait(30s).value_or(-1);
    stopped = std::move(proc);
    return status;
  }

  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(60, 0);
    return c;
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string ServerLog() const { return ReadFile(work / "logs/server.log"); }
  std::string SelectionLog() const { return ReadFile(work / "logs/model_selection_debug.log"); }
  std::filesystem::path DatabasePath() const { return appdata / "velnora/data.db"; }

  // The first column of the first row of a query on the service's database, as text.
  std::string Scalar(const std::string& sql) const {
    auto opened = store::OpenDB(DatabasePath().string());
    if (!opened) return "<open: " + opened.error().message() + ">";
    auto c = (*opened)->Acquire();
    auto st = c->Query(sql);
    if (!st) return "<query: " + st.error().message() + ">";
    auto row = st->Next();
    if (!row || !*row) return "<none>";
    return st->IsNull(0) ? "<null>" : st->Text(0);
  }

  TempDir work;
  TempDir appdata;
  FakeProvider google;
  std::string apiKey;
  int port = 0;
  std::unique_ptr<ChildProcess> proc;
  std::unique_ptr<ChildProcess> stopped;

 private:
  UserSetup setup_;
};

// The header a caller of the service signs its requests with.
inline httplib::Headers bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

}  // namespace testsupport
