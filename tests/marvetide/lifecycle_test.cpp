// Black-box tests: the real marvetide binary in a temporary working directory
// with a temporary per-user folder.

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "instance.h"
#include "store/sqlite.h"
#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using marvetidetest::Instance;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Lifecycle, StartsPublishesItsPortAndStopsOnSigterm) {
  Instance m;
  // The flag is passed twice around another argument. The checks below expect the banner to keep
  // the full argument order and the debug line to appear once per occurrence.
  m.start({"--force-reseed-aa", "--other", "--force-reseed-aa"});
  ASSERT_TRUE(m.proc->WaitForStdout("[Backend] Server will start on", 60s)) << m.proc->Stdout() << m.proc->Stderr();

  std::string banner = ReadFile(m.work / "backend-debug.log");
  // rfind from position 0 can only match at the very start, so this asserts the log opens with the
  // banner.
  EXPECT_EQ(banner.rfind("=== Backend Starting ===\nWorking directory: ", 0), 0u) << banner;
  EXPECT_NE(banner.find("--other --force-reseed-aa]\n"), std::string::npos) << banner;

  std::string out = m.proc->Stdout();
  size_t first = out.find("[DEBUG] Force reseed AA flag detected");
  ASSERT_NE(first, std::string::npos);
  // Searching again from first + 1 proves the debug line was printed a second time.
  EXPECT_NE(out.find("[DEBUG] Force reseed AA flag detected", first + 1), std::string::npos);

  ASSERT_GT(m.waitForPortFile(30s), 0);  // written once the listener holds the port
  auto port_file = nlohmann::json::parse(ReadFile(m.appdata / "velnora/port.json"));
  EXPECT_EQ(port_file["host"], "127.0.0.1");
  int port = port_file["port"].get<int>();
  EXPECT_GT(port, 0);  // port 0 in config.yaml: the port actually picked

  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);
  auto health = client.Get("/health");
  // The server may not answer the moment the port file exists, so /health is retried up to 100
  // times at 50 ms, about 5 s. Only a missing response is falsy, so any HTTP reply ends the loop.
  for (int i = 0; i < 100 && !health; ++i) {
    std::this_thread::sleep_for(50ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"ok"})");

  m.proc->Signal(SIGTERM);
  // Exit status 0 together with the two log lines below shows the shutdown ran to its end.
  EXPECT_EQ(m.proc->Wait(30s), 0);
  std::string log = m.serverLog();
  EXPECT_NE(log.find("Shutdown signal received, initiating graceful shutdown..."), std::string::npos) << log;
  EXPECT_NE(log.find("Database closed successfully"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(m.appdata / "velnora/data.db"));
}

TEST(Lifecycle, UndecodableConfigEndsWithStatusOne) {
  Instance m;
  // "eighty" cannot decode as a port number, so the binary must exit with 1 and name the load
  // failure on stderr.
  m.start({}, "server:\n  port: eighty\n");
  EXPECT_EQ(m.proc->Wait(60s), 1);
  EXPECT_NE(m.proc->Stderr().find("failed to load config: "), std::string::npos) << m.proc->Stderr();
}

TEST(Lifecycle, SecondSignalDuringShutdownIsHarmless) {
  Instance m;
  m.start();
  ASSERT_TRUE(m.proc->WaitForStdout("[Backend] Server will start on", 60s));
  // The second SIGINT arrives while the first shutdown is under way and must not change the exit
  // status.
  m.proc->Signal(SIGINT);
  m.proc->Signal(SIGINT);
  EXPECT_EQ(m.proc->Wait(30s), 0);
}

// A closing terminal's SIGHUP is a stop like SIGTERM: the chats in flight are
// answered and recorded before the process exits 0.
TEST(Lifecycle, ChatsInFlightAreAnsweredAndRecordedOnEveryStopSignal) {
  constexpr int kChats = 20;
  // Each signal gets a fresh ServiceInstance, so SIGHUP is tested against a service that never saw
  // SIGTERM.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    testsupport::ServiceInstance svc;
    testsupport::FakeReply slow = testsupport::FakeReply::Json(
        testsupport::wire::GeminiContent(nlohmann::json::array({{{"text", "one two three"}}})));
    slow.delay = 500ms;  // in flight at the signal, well inside the drain's own limit
    svc.google.On("POST", "/models/gemini-2.5-flash:generateContent", slow);
    ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
    std::string body = nlohmann::json{{"model", "google/gemini-2.5-flash"},
                                      {"messages", {{{"role", "user"}, {"content", "count to three"}}}}}
                           .dump();
    // Each caller writes only its own slot, so no lock is needed. -1 marks a call that got no
    // response at all.
    std::vector<int> statuses(kChats, 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < kChats; ++i) {
      callers.emplace_back([&, i] {
        auto r = svc.Client()->Post("/v1/chat/completions", testsupport::bearer(svc.apiKey), body, "application/json");
        statuses[i] = r ? r->status : -1;
      });
    }
    // Waiting until the fake provider has all 20 requests ensures every chat is held by the 500 ms
    // delay when the signal lands.
    ASSERT_TRUE(svc.google.WaitForRequests(kChats, 60s));
    svc.proc->Signal(sig);
    EXPECT_EQ(svc.proc->Wait(60s), 0);
    // The threads are joined only after the process has exited, so every call must already have
    // its reply. A dropped connection would show up as -1.
    for (auto& t : callers) t.join();
    EXPECT_EQ(statuses, std::vector<int>(kChats, 200));
    // One row per chat proves each answer was recorded before the database closed.
    EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_interactions"), std::to_string(kChats));
  }
}

// The trainer's tables appear at the first start; a second start leaves the schema as it was.
TEST(Lifecycle, TrainerTablesAreCreatedOnceAtStart) {
  Instance m;
  // Both calls share the Instance's appdata, so the second start reopens the database the first
  // one created.
  auto runOnce = [&] {
    m.start();
    ASSERT_TRUE(m.proc->WaitForStdout("[Backend] Server will start on", 60s)) << m.proc->Stdout() << m.proc->Stderr();
    m.proc->Signal(SIGTERM);
    ASSERT_EQ(m.proc->Wait(60s), 0);
  };
  auto schema = [&] {
    std::vector<std::string> rows;
    auto db = store::Database::Open((m.appdata / "velnora/data.db").string());
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return rows;
    auto c = (*db)->Acquire();
    // Each schema object is listed with its SQL, ordered by name, so two snapshots are equal only
    // if nothing was added, dropped or altered. IFNULL covers rows whose sql is null.
    auto st = c->Query("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    while (st && st->Next().value_or(false)) rows.push_back(st->Text(0));
    return rows;
  };
  runOnce();
  auto first = schema();
  for (const char* name : {"table training_rewards", "index idx_rewards_user", "index idx_rewards_model",
                           "table model_performance_cache", "table user_model_affinities",
                           "table recommendations_cache", "table training_jobs"}) {
    // The trailing space stops a name from matching a longer object name that merely starts with
    // it.
    EXPECT_TRUE(std::ranges::any_of(first, [&](const std::string& row) { return row.starts_with(std::string(name) + " "); }))
        << name;
  }
  runOnce();
  EXPECT_EQ(schema(), first);
}

}  // namespace
