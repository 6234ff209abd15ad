// The start-up's model list, client and router lines, against the shipped data files.

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct StartupRun {
  // The text of logs/server.log, then the child's stdout and stderr.
  std::string log, out, err;
};

// Starts the binary once over `appdata` with the shipped data and stops it with SIGTERM.
StartupRun startAndStop(const TempDir& work, const TempDir& appdata) {
  std::error_code ec;
  // The error_code overload keeps a later run over the same work directory, where the link already
  // exists, from throwing. The link lets the binary find the shipped data/ files by relative path.
  std::filesystem::create_symlink(testsupport::SourceDir() / "data", work / "data", ec);
  WriteFile(work / "config.yaml", "server:\n  port: 0\n");
  std::filesystem::remove(appdata / "velnora/port.json", ec);  // a run before this one left its own
  ChildProcess proc(testsupport::BinaryDir() / "cmd/marvetide/marvetide", {}, work.path(),
                    {{"LOCALAPPDATA", appdata.path().string()}, {"MARVETIDE_ENCRYPTION_KEY", "startup-test-key"}});
  // A failed wait is recorded but does not return, so the stop and the log collection below still
  // run.
  EXPECT_TRUE(proc.WaitForStdout("[Backend] Server will start on", 30s)) << proc.Stdout() << proc.Stderr();
  // The port file comes once the listener holds the port, a moment after that line.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polling every 10 ms for up to 30 s keeps SIGTERM from arriving before the port is saved, so
  // that line appears in the log.
  while (!std::filesystem::exists(appdata / "velnora/port.json") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  proc.Signal(SIGTERM);
  EXPECT_EQ(proc.Wait(30s), 0);
  // The results are collected first, then server.log is deleted, so a second run on the same work
  // directory logs into a fresh file and is checked only against its own lines.
  StartupRun r{ReadFile(work / "logs/server.log"), proc.Stdout(), proc.Stderr()};
  std::filesystem::remove(work / "logs/server.log");
  return r;
}

// Each line appears, in this order.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  // at moves past the end of each match, so each line must start after the previous one ends. For
  // example, if A is found at 10 with length 5, B is searched from 15. ASSERT_NE returns from this
  // helper at the first missing line.
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << line << "\n" << log;
    at = found + line.size();
  }
}

TEST(StartupModels, RealAndPlaceholderKeysOverTheShippedData) {
  TempDir work, appdata;
  WriteFile(appdata / "velnora/keys.json", R"({"openai": "sk-real-looking-key", "groq": "placeholder-groq"})");
  // Owner-only permissions, so the readability warning checked on stderr below must not appear.
  std::filesystem::permissions(appdata / "velnora/keys.json", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
  StartupRun first = startAndStop(work, appdata);
  // The first run sees an empty database, so every seeder runs and no models are found before
  // seeding.
  expectInOrder(first.log, {
                               "[STARTUP] Keystore initialized, checking system providers...",
                               "Initial system providers in keystore: [groq openai]",
                               "Loading models from database...",
                               "No models in available_models table; will use config LLMs or provider_models as fallback",
                               "Keystore has 1 system-level providers with real keys: [openai] (filtered 1 placeholder keys)",
                               "Filtered to 0 models from providers with system-level keys",
                               "No model metadata rows found in DB; continuing without DB enrichment",
                               "No models available after keystore filter, using all database models as fallback",
                               "Model DB metadata unavailable; continuing with default model costs",
                               "Seeding models from data/model_prices.json...",
                               "Seeding artificial analysis models from data/artificialanalysis_models_original.json...",
                               "Seeding provider models from data/modelid_provider_fetched.json...",
                               "Refreshing tool-calling models from JSON...",
                               "Data repair complete: deduped=",
                               "Model validator loaded: 11 providers, ",
                               "Starting server on 127.0.0.1:",
                               "Saved port configuration for frontend: ",
                               "Database closed successfully",
                           });
  // Only stderr is searched for the warning.
  EXPECT_EQ(first.err.find("[WARN]"), std::string::npos) << "keys.json is private: no warning";

  // The second start finds the seeded prices; the price rows are not seeded again.
  StartupRun second = startAndStop(work, appdata);
  expectInOrder(second.log, {
                                "Enriched 0 models with speed/cost data from DB",
                                "Loaded model database from DB with ",
                                "Seeding artificial analysis models from ",
                            });
  // The price seeding line must be absent. The artificial analysis seeding still runs, as the list
  // above requires.
  EXPECT_EQ(second.log.find("Seeding models from"), std::string::npos);
}

TEST(StartupModels, OnlyPlaceholderKeysUseEveryProviderAndAnOpenKeyFileIsReported) {
  TempDir work, appdata;
  // The only key is a placeholder, so no provider has a real key.
  WriteFile(appdata / "velnora/keys.json", R"({"groq": "placeholder-groq"})");
  // perm_options::add sets others_read on top of the file's current mode, making it readable by
  // other users.
  std::filesystem::permissions(appdata / "velnora/keys.json", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  StartupRun r = startAndStop(work, appdata);
  expectInOrder(r.log, {"Keystore has 0 system-level providers with real keys: [] (filtered 1 placeholder keys)",
                        "No real API keys found, using placeholder keys for model initialization",
                        "Filtered to 0 models from providers with system-level keys"});
  // Both the [WARN] tag and the message itself must reach stderr.
  EXPECT_NE(r.err.find("[WARN]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("keys.json can be read by other users"), std::string::npos) << r.err;
}

}  // namespace
