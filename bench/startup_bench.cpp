// Time from starting marvetide on an already seeded per-user folder with the
// shipped data files until GET /health answers.

#include <signal.h>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

struct Install {
  TempDir work, appdata;
  Install() {
    std::filesystem::create_symlink(testsupport::SourceDir() / "data", work / "data");
    testsupport::WriteFile(work / "config.yaml", "server:\n  port: 0\n");
    startUntilHealthy();  // the first start seeds the catalogue; later starts are the ones users wait for
  }
  std::chrono::duration<double> startUntilHealthy() {
    std::filesystem::remove(appdata / "velnora/port.json");
    auto begin = std::chrono::steady_clock::now();
    ChildProcess proc(testsupport::BinaryDir() / "cmd/marvetide/marvetide", {}, work.path(),
                      {{"LOCALAPPDATA", appdata.path().string()}, {"MARVETIDE_ENCRYPTION_KEY", "bench-key"}});
    int port = 0;
    for (int i = 0; i < 20000 && port == 0; ++i) {
      auto text = testsupport::ReadFile(appdata / "velnora/port.json");
      if (!text.empty()) port = nlohmann::json::parse(text, nullptr, false).value("port", 0);
      if (port == 0) std::this_thread::sleep_for(1ms);
    }
    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    while (!client.Get("/health")) std::this_thread::sleep_for(1ms);
    auto elapsed = std::chrono::steady_clock::now() - begin;
    proc.Signal(SIGTERM);
    proc.Wait(15s);
    return elapsed;
  }
};

void BM_StartupToHealthy(benchmark::State& state) {
  Install install;
  for (auto _ : state) state.SetIterationTime(install.startUntilHealthy().count());
}
BENCHMARK(BM_StartupToHealthy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
