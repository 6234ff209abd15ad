#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "llm/ollama.h"
#include "platform/timeutil.h"
#include "support/fake_ollama.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using llm::OllamaModel;
using platform::Context;
using testsupport::FakeOllama;

OllamaModel listed(std::string name, std::string id, std::string size, std::string modified, std::string family) {
  return {.Name = std::move(name), .Size = std::move(size), .Modified = std::move(modified), .ID = std::move(id),
          .Family = std::move(family), .Source = "ollama"};
}

OllamaModel loaded(std::string name, std::string id, std::string size, std::string family) {
  return {.Name = std::move(name), .Size = std::move(size), .ID = std::move(id), .Family = std::move(family),
          .Running = true, .Source = "ollama"};
}

TEST(ParseOllamaList, ReadsTheToolsTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<OllamaModel> want;
  };
  const std::vector<Case> cases = {
      {"empty output", "", {}},
      {"header only", "NAME    ID    SIZE    MODIFIED\n", {}},
      {"sizes with and without unit, ages in words",
       FakeOllama::kListTable,
       {listed("qwen2.5:7b", "845dbda0ea48", "4.7 GB", "3 weeks ago", "qwen2.5"),
        listed("llama3:latest", "365c0bd3c000", "4.7 GB", "2 months ago", "llama3"),
        listed("nomic-embed-text:latest", "0a109f422b47", "274 MB", "5 days ago", "nomic-embed-text"),
        listed("deepseek-r1:671b", "739e1b229ad7", "404 GB", "About an hour ago", "deepseek-r1")}},
      {"lower-case header; a later line with the word name is a model",
       "name id size modified\r\nmy-name:latest abc123 1.1 GB 2 days ago\r\n",
       {listed("my-name:latest", "abc123", "1.1 GB", "2 days ago", "my-name")}},
      {"three fields: no age; two fields: skipped; last line without line end",
       "NAME ID SIZE\nshort:1b id1\nmodel:2b id2 900\n",
       {listed("model:2b", "id2", "900", "", "model")}},
      {"unknown or lower-case unit words stay in the age", "NAME\na:1 i 4.7 gb 3 weeks\nb:1 i 2 TB now",
       {listed("a:1", "i", "4.7", "gb 3 weeks", "a"), listed("b:1", "i", "2", "TB now", "b")}},
      {"no family without a colon after the first character", "NAME\n:odd i 1 GB x\nplain i 1 GB x\n",
       {listed(":odd", "i", "1 GB", "x", ""), listed("plain", "i", "1 GB", "x", "")}},
  };
  for (const auto& c : cases) {
    auto got = llm::parseOllamaList(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseOllamaPs, ReadsTheToolsTable) {
  auto got = llm::parseOllamaPs(
      "NAME         ID              SIZE      PROCESSOR    UNTIL\n"
      "llama3:8b    365c0bd3c000    6.7 GB    100% GPU     4 minutes from now\n"
      "phi3:3.8b    4f2222927938\n"
      "lonely\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<OllamaModel>{loaded("llama3:8b", "365c0bd3c000", "6.7 GB", "llama3"),
                                            loaded("phi3:3.8b", "4f2222927938", "", "phi3")}));
}

TEST(ParseOllamaTables, OverlongLineFails) {
  std::string text = "NAME\n" + std::string(70 * 1024, 'x') + "\n";
  auto list = llm::parseOllamaList(text);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "error reading ollama list output: token too long");
  auto ps = llm::parseOllamaPs(text);
  ASSERT_FALSE(ps);
  EXPECT_EQ(ps.error().message(), "error reading ollama ps output: token too long");
}

TEST(OllamaModelJSON, LeavesOutEmptyOptionalMembers) {
  EXPECT_EQ(nlohmann::json(listed("x", "i", "1 GB", "now", "")).dump(),
            R"({"id":"i","modified":"now","name":"x","size":"1 GB","source":"ollama"})");
  EXPECT_EQ(nlohmann::json(loaded("x:1", "i", "", "x")).dump(),
            R"({"family":"x","id":"i","modified":"","name":"x:1","running":true,"size":"","source":"ollama"})");
}

class OllamaToolTest : public ::testing::Test {
 protected:
  void TearDown() override { llm::SetOllamaTimeLimitForTesting(0ms); }
  FakeOllama fake_;
};

TEST_F(OllamaToolTest, ListMarksModelsLoadedUnderTheirBaseName) {
  auto got = llm::GetOllamaModels(Context::Background());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  std::vector<bool> running;
  for (const auto& m : *got) running.push_back(m.Running);
  // llama3:latest is installed and llama3:8b is loaded: same base name.
  EXPECT_EQ(running, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(fake_.LastArgs("list"), std::vector<std::string>{"list"});
  EXPECT_EQ(fake_.LastArgs("ps"), std::vector<std::string>{"ps"});
  EXPECT_TRUE(llm::CheckOllamaAvailable(Context::Background()));

  auto ps = llm::GetRunningOllamaModels(Context::Background());
  ASSERT_TRUE(ps);
  EXPECT_EQ(*ps, std::vector<OllamaModel>{loaded("llama3:8b", "365c0bd3c000", "6.7 GB", "llama3")});
}

TEST_F(OllamaToolTest, FailingPsOnlyLosesTheRunningMarks) {
  fake_.SetOutput("ps", "", 1, "Error: something went wrong\n");
  auto got = llm::GetOllamaModels(Context::Background());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  for (const auto& m : *got) EXPECT_FALSE(m.Running) << m.Name;

  auto ps = llm::GetRunningOllamaModels(Context::Background());
  ASSERT_FALSE(ps);
  EXPECT_EQ(ps.error().message(), "failed to execute ollama ps: exit status 1 (output: Error: something went wrong\n)");
}

TEST_F(OllamaToolTest, FailingListReportsStatusAndOutput) {
  fake_.SetOutput("list", "", 1, "Error: could not connect to ollama app, is it running?\n");
  auto got = llm::GetOllamaModels(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "failed to execute ollama list: exit status 1 (output: Error: could not connect to ollama app, is it "
            "running?\n)");
  EXPECT_FALSE(llm::CheckOllamaAvailable(Context::Background()));
}

TEST_F(OllamaToolTest, HangingToolIsKilledAtItsLimitOrOnCancel) {
  llm::SetOllamaTimeLimitForTesting(300ms);
  fake_.Hang("list");
  auto got = llm::GetOllamaModels(Context::Background());
  ASSERT_FALSE(got);
  // What the tool printed before it was killed follows; on a slow machine that may be nothing yet.
  EXPECT_TRUE(got.error().message().starts_with("failed to execute ollama list: context deadline exceeded (output: "))
      << got.error().message();
  EXPECT_FALSE(llm::CheckOllamaAvailable(Context::Background()));

  // A hanging "ps" costs only the running marks. The limit now also bounds the
  // well-behaved "list", so it is one that a loaded machine meets.
  llm::SetOllamaTimeLimitForTesting(5s);
  fake_.SetOutput("list", FakeOllama::kListTable);
  fake_.Hang("ps");
  auto listed = llm::GetOllamaModels(Context::Background());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);

  // The request going away ends the tool before its limit.
  llm::SetOllamaTimeLimitForTesting(0ms);
  fake_.Hang("show");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([this, cancel = cancel] {
    // Cancels once the tool is running, however long its start takes.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fake_.LastArgs("show").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    cancel();
  });
  auto info = llm::GetOllamaModelInfo(ctx, "qwen2.5:7b");
  canceller.join();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "failed to get model info: context canceled");
}

// Waits for `done`, at most 30 s.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(OllamaToolTest, ConcurrentCallersShareOneRunOfTheTool) {
  fake_.Hold("list");
  constexpr int kCallers = 40;
  std::atomic<int> started{0}, available{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      ++started;
      if (llm::CheckOllamaAvailable(Context::Background())) ++available;
    });
  }
  ASSERT_TRUE(eventually([&] { return started == kCallers && fake_.Runs() >= 1; }));
  std::this_thread::sleep_for(100ms);  // stragglers join the held run
  fake_.Release("list");
  for (auto& t : callers) t.join();
  EXPECT_EQ(available, kCallers);
  EXPECT_LE(fake_.Runs(), 3);  // one per caller before: a process each

  // A caller after the run has ended asks the tool anew.
  fake_.SetOutput("list", "", 1);
  EXPECT_FALSE(llm::CheckOllamaAvailable(Context::Background()));
}

TEST_F(OllamaToolTest, DifferentRunsAreBoundedAndTheRestWait) {
  fake_.Hold("show");
  constexpr int kNames = 12;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kNames; ++i) {
    callers.emplace_back([&, i] {
      if (llm::GetOllamaModelInfo(Context::Background(), "model-" + std::to_string(i))) ++answered;
    });
  }
  ASSERT_TRUE(eventually([&] { return fake_.Runs() >= 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake_.Runs(), 4);  // the others wait for a free run
  fake_.Release("show");
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, kNames);
  EXPECT_EQ(fake_.Runs(), kNames);
  EXPECT_LE(fake_.MostAtOnce(), 4);
}

TEST_F(OllamaToolTest, ShowReturnsTheRawOutput) {
  platform::SetClockForTesting([] { return *platform::ParseRFC3339("2026-03-01T10:20:30+01:00"); });
  auto info = llm::GetOllamaModelInfo(Context::Background(), "qwen2.5:7b; echo hi");
  platform::SetClockForTesting({});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(*info, (llm::OllamaShowInfo{{"name", "qwen2.5:7b; echo hi"},
                                        {"raw_info", FakeOllama::kShowText},
                                        {"retrieved_at", "2026-03-01T09:20:30Z"}}));
  // The name reaches the tool as one argument, untouched by any shell.
  EXPECT_EQ(fake_.LastArgs("show"), (std::vector<std::string>{"show", "qwen2.5:7b; echo hi"}));

  fake_.SetOutput("show", "", 1, "Error: model 'nope' not found\n");
  auto missing = llm::GetOllamaModelInfo(Context::Background(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get model info: exit status 1");

  auto option = llm::GetOllamaModelInfo(Context::Background(), "--modelfile");
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().message(), "failed to get model info: invalid model name");
}

TEST(OllamaMissing, ToolNotOnPath) {
  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());
  auto got = llm::GetOllamaModels(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "failed to execute ollama list: exec: \"ollama\": executable file not found in $PATH (output: )");
  EXPECT_FALSE(llm::CheckOllamaAvailable(Context::Background()));
  auto info = llm::GetOllamaModelInfo(Context::Background(), "x");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "failed to get model info: exec: \"ollama\": executable file not found in $PATH");
}

}  // namespace
