// Local performance tests against a fake Ollama-style generate endpoint: the
// background start, the exact event sequences of the streamed test, the
// endpoint rule, and the result listings.

#include <gtest/gtest.h>

#include <thread>

#include "api/handlers_local_perf.h"
#include "api/progress_channels.h"
#include "support/management_fixture.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "support/fake_generate.h"

namespace apitest {
namespace {

using nlohmann::json;
using testsupport::FakeGenerate;

// Polls f every 10 ms until it holds or the limit (60 s by default) passes, then checks once more,
// so a condition that turns true at the deadline still counts.
template <class F>
bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// One server-sent event: its name and its parsed data line.
struct Event {
  std::string name;
  json data;
};

// Reads each "event: " line up to its newline, then parses the next "data: " line as JSON; the
// offsets 7 and 6 are the lengths of those two prefixes. Each event must carry one data line, and
// parsing resumes after it.
std::vector<Event> parseEvents(const std::string& body) {
  std::vector<Event> out;
  size_t pos = 0;
  while ((pos = body.find("event: ", pos)) != std::string::npos) {
    auto nl = body.find('\n', pos);
    Event e{body.substr(pos + 7, nl - pos - 7), {}};
    auto dataAt = body.find("data: ", nl);
    auto end = body.find('\n', dataAt);
    e.data = json::parse(body.substr(dataAt + 6, end - dataAt - 6));
    out.push_back(std::move(e));
    pos = end;
  }
  return out;
}

// The progress events as "status|message|overall" with the overall progress to two decimals.
std::vector<std::string> progressLines(const std::vector<Event>& events) {
  // Each line opens with the event's complexity, which is empty for the final completed event.
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name != "progress") continue;
    std::string message = e.data["message"];
    // The overall progress is formatted to two decimals so that expectations such as 16.67 compare
    // as exact strings.
    out.push_back(fmt::format("{}|{}|{}|{:.2f}", e.data["complexity"].get<std::string>(),
                              e.data["status"].get<std::string>(), message, e.data["overall_progress"].get<double>()));
  }
  return out;
}

// Fixture with one account and a fresh fake generate server for each test.
class LocalPerf : public ManagementFixture {
 protected:
  LocalPerf() : ManagementFixture(kProviderFakes) {}

  void SetUp() override {
    ManagementFixture::SetUp();
    key_ = AddAccount("alice");
  }
  // The stream route is a GET with a JSON body; the model, endpoint and settings come from the
  // body.
  Reply stream(const json& body) {
    return CallRaw("GET", "/api/models/local-performance/stream/ignored", key_, body.dump());
  }
  // The store may return no result at all, which is counted as zero rows.
  size_t rows(const std::string& model) {
    auto r = store::GetLocalModelPerformance(S(), model);
    return r ? r->size() : 0;
  }
  std::string key_;
  FakeGenerate gen_;
};

// Given only model_name, the start reuses it as model_id and fills in the localhost endpoint, 3
// iterations and three complexities; 202 means the work goes on after the reply.
TEST_F(LocalPerf, StartWithOnlyAModelNameAnswersTheDefaults) {
  auto r = Call("POST", "/api/models/local-performance/test", key_, json{{"model_name", "llama3:8b"}});
  ASSERT_EQ(r.status, 202) << r.raw;
  EXPECT_EQ(r.body, json({{"status", "started"},
                          {"message", "Performance test started in background"},
                          {"model_id", "llama3:8b"},
                          {"model_name", "llama3:8b"},
                          {"endpoint", "http://localhost:11434"},
                          {"iterations", 3},
                          {"complexities", {"simple", "moderate", "complex"}},
                          {"note", "Test will complete in background. Check GET "
                                   "/api/models/local-performance/llama3:8b for results."}}));
}

// Of four complexities, "extreme" is not a known level, so only three rows are written.
TEST_F(LocalPerf, BackgroundTestWritesOneRowPerComplexity) {
  auto r = Call("POST", "/api/models/local-performance/test", key_,
                json{{"model_name", "llama3:8b"}, {"model_id", "m-bg"}, {"endpoint", gen_.BaseURL()}, {"iterations", 1},
                     {"complexities", {"simple", "extreme", "moderate", "complex"}}});
  ASSERT_EQ(r.status, 202);
  // The test runs in the background after the 202, so the rows are polled for.
  ASSERT_TRUE(eventually([&] { return rows("m-bg") == 3; }));
  auto one = Call("GET", "/api/models/local-performance/m-bg");
  EXPECT_EQ(one.body["model_id"], "m-bg");
  EXPECT_EQ(one.body["total"], 3);
  EXPECT_EQ(one.body["results"][0]["notes"], "Triggered via API");
  EXPECT_EQ(one.body["results"][0]["test_iterations"], 1);
  // An id with no results answers total 0 and a null results list.
  EXPECT_EQ(Call("GET", "/api/models/local-performance/never").body,
            json({{"model_id", "never"}, {"total", 0}, {"results", nullptr}}));
}

TEST_F(LocalPerf, StreamOfASavedAndAnUnknownComplexity) {
  auto r = stream(json{{"model_name", "llama3:8b"}, {"model_id", "m-s"}, {"endpoint", gen_.BaseURL()},
                       {"iterations", 1}, {"complexities", {"complex", "extreme"}}});
  ASSERT_EQ(r.status, 200);
  auto events = parseEvents(r.raw);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "connected");
  // The session id begins with the model_id followed by '-'.
  EXPECT_EQ(events.front().data["session_id"].get<std::string>().rfind("m-s-", 0), 0u);
  EXPECT_EQ(events.back().name, "completed");
  EXPECT_EQ(events.back().data, json({{"status", "completed"}}));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.name == "heartbeat"; }));
  // Overall progress is the share of iterations reached. With two complexities of one iteration
  // each, complex's iteration is 1 of 2, so it shows 50.00. Extreme fails before running any
  // iteration, so it stays at 50.00, and the completed event shows 100.00.
  EXPECT_EQ(progressLines(events), (std::vector<std::string>{
                                       "complex|running|Running iteration 1 of 1|50.00",
                                       "complex|running|Completed iteration 1 of 1|50.00",
                                       "complex|aggregating|Aggregating results...|50.00",
                                       "complex|saved|Results saved for complex complexity|50.00",
                                       "extreme|error|Unknown complexity level: extreme|50.00",
                                       "|completed|All tests completed successfully|100.00",
                                   }));
  // Only complex is saved, so there is one row.
  EXPECT_EQ(rows("m-s"), 1u);
  // The stream's progress channel is removed once it ends.
  EXPECT_EQ(api::progressChannels().Size(), 0u);
}

TEST_F(LocalPerf, StreamOfAFailureAtTheSecondIteration) {
  // The queued replies serve the first two requests; every later request gets the "down" 500 set
  // below.
  gen_.QueueReplies({FakeGenerate::Speed(50), {.status = 500, .body = "boom"}});
  gen_.SetReply({.status = 500, .body = "down"});
  auto r = stream(json{{"model_name", "llama3:8b"}, {"model_id", "m-f"}, {"endpoint", gen_.BaseURL()},
                       {"iterations", 2}});
  auto lines = progressLines(parseEvents(r.raw));
  ASSERT_GE(lines.size(), 6u);
  // Three default complexities times two iterations make six steps. Iteration 1 is 1/6 = 16.67,
  // iteration 2 is 2/6 = 33.33, and moderate's first iteration is 3/6 = 50.00. A failure yields
  // two error lines, one for the iteration and one for the complexity.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), (std::vector<std::string>{
                                                                             "simple|running|Running iteration 1 of 2|16.67",
                                                                             "simple|running|Completed iteration 1 of 2|16.67",
                                                                             "simple|running|Running iteration 2 of 2|33.33",
                                                                             "simple|error|Iteration 2 failed: server returned status 500: boom|33.33",
                                                                             "simple|error|Test failed for simple complexity: test iteration 2 failed: server returned status 500: boom|33.33",
                                                                         }));
  EXPECT_EQ(lines[5], "moderate|running|Running iteration 1 of 2|50.00");  // the next complexity still runs
  EXPECT_EQ(lines.back(), "|completed|All tests completed successfully|100.00");
  // The failed complexity saves nothing, and the later ones fail against "down", so no rows exist.
  EXPECT_EQ(rows("m-f"), 0u);
}

TEST_F(LocalPerf, ALocalServersRawErrorBytesNeitherEndTheStreamNorStrandTheTest) {
  // Bytes that are no UTF-8 in every answer, and more reports than the queue holds.
  gen_.SetReply({.status = 500, .body = "bad \xE9 bytes"});
  // Repeated complexities are run again, so there are six runs of one iteration each.
  const json six = {"simple", "moderate", "complex", "simple", "moderate", "complex"};
  auto r = stream(json{{"model_name", "llama3:8b"}, {"model_id", "m-raw"}, {"endpoint", gen_.BaseURL()},
                       {"iterations", 1}, {"complexities", six}});
  ASSERT_EQ(r.status, 200);
  auto events = parseEvents(r.raw);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "completed");
  auto lines = progressLines(events);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            // The invalid byte comes back replaced, so every failure line is still
                            // valid in the JSON event.
                            return l.find("Iteration 1 failed: server returned status 500: bad \xEF\xBF\xBD bytes") !=
                                   std::string::npos;
                          }),
            6);
  EXPECT_EQ(lines.back(), "|completed|All tests completed successfully|100.00");
  EXPECT_TRUE(eventually([&] { return api::progressChannels().Size() == 0; }));
  // Each of the six listed complexities, duplicates included, sends exactly one request.
  EXPECT_EQ(gen_.Requests().size(), 6u);
}

TEST_F(LocalPerf, EmptyBodyStartsNothing) {
  // A stream call without a body is refused before any request reaches the generate server.
  auto r = CallRaw("GET", "/api/models/local-performance/stream/x", key_, std::nullopt);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body["error"].is_string());
  // A start without model_name is also refused.
  EXPECT_EQ(Call("POST", "/api/models/local-performance/test", key_, json{{"model_id", "x"}}).status, 400);
  EXPECT_TRUE(gen_.Requests().empty());
}

TEST_F(LocalPerf, AClientThatLeavesEndsTheStreamWhileRowsAreStillSaved) {
  auto client = running_->Client();
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/models/local-performance/stream/x";
  req.headers = {{"Authorization", "Bearer " + key_}};
  req.body = json{{"model_name", "llama3:8b"}, {"model_id", "m-left"}, {"endpoint", gen_.BaseURL()},
                  {"iterations", 1}}
                 .dump();
  req.set_header("Content-Type", "application/json");
  std::string seen;
  // Returning false once the connected event arrives makes the client abort the read, which plays
  // a caller that leaves.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    seen.append(data, n);
    return seen.find("event: connected") == std::string::npos;  // leave after the first event
  };
  (void)client->send(req);
  // The server notices the departure and drops the channel, but the background run still saves all
  // three default rows.
  EXPECT_TRUE(eventually([&] { return api::progressChannels().Size() == 0; }));
  EXPECT_TRUE(eventually([&] { return rows("m-left") == 3; }));
}

TEST_F(LocalPerf, TwoTestsOfOneModelAndTheLatestList) {
  const json body = {{"model_name", "llama3:8b"}, {"model_id", "m2"}, {"endpoint", gen_.BaseURL()},
                     {"iterations", 1}, {"complexities", {"simple"}}};
  // The second run is stamped one second after the first, so the listing can tell which result is
  // the latest.
  SetClock("2026-03-01T10:00:00Z");
  Call("POST", "/api/models/local-performance/test", key_, body);
  ASSERT_TRUE(eventually([&] { return rows("m2") == 1; }));
  SetClock("2026-03-01T10:00:01Z");
  gen_.SetReply(FakeGenerate::Speed(99));
  Call("POST", "/api/models/local-performance/test", key_, body);
  ASSERT_TRUE(eventually([&] { return rows("m2") == 2; }));
  auto latest = Call("GET", "/api/models/local-performance");
  ASSERT_EQ(latest.body["total"], 1);
  // The latest listing holds one entry per model, and it carries the second run's speed.
  EXPECT_NEAR(latest.body["results"][0]["median_output_tokens_per_second"].get<double>(), 99, 1);
}

// Registers, for alice, a local model, an ollama custom endpoint and an openai custom endpoint;
// the rule is then checked against these.
TEST_F(LocalPerf, EndpointRule) {
  store::UserLocalModel local;
  local.UserID = "alice";
  local.ModelID = "lan";
  local.Provider = "ollama";
  local.ModelName = "llama3:8b";
  // Stored with a trailing slash while the case below has none, yet it matches, so the two sides
  // are compared after normalising.
  local.Endpoint = "http://192.0.2.10:11434/";
  ASSERT_TRUE(store::AddUserLocalModel(S(), local).has_value());
  store::UserCustomModelWithKey ollama;
  ollama.UserID = "alice";
  ollama.ModelID = store::GenerateCustomModelID();
  ollama.ProviderType = "ollama";
  ollama.BaseURL = "https://gpu.example.test/ollama";
  ollama.ModelName = "qwen";
  ASSERT_TRUE(store::AddUserCustomModel(S(), ollama).has_value());
  auto openai = ollama;
  openai.ModelID = store::GenerateCustomModelID();
  openai.ProviderType = "openai";
  openai.BaseURL = "https://api.example.test";
  ASSERT_TRUE(store::AddUserCustomModel(S(), openai).has_value());

  struct Case {
    const char* endpoint;
    const char* user;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:11434", "alice", true},
      {"http://127.0.0.1:9999/", "alice", true},
      {"http://[::1]:11434", "alice", true},
      {"http://192.0.2.10:11434", "alice", true},          // a registered local model
      {"https://gpu.example.test/ollama/", "alice", true},  // a registered ollama endpoint
      {"https://api.example.test", "alice", false},         // an openai endpoint is no generate server
      {"http://192.0.2.10:11434", "bob", false},            // someone else's
      {"http://198.51.100.1:11434", "alice", false},
      {"ftp://127.0.0.1/", "alice", false},
      {"127.0.0.1:11434", "alice", false},
      {"http://127.0.0.1.evil.test", "alice", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::performanceEndpointAllowed(S(), c.user, c.endpoint), c.allowed) << c.endpoint << " " << c.user;
  }
  // Both the start route and the stream route apply the rule and refuse with the same 400.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/models/local-performance/test"}, {"GET", "/api/models/local-performance/stream/x"}}) {
    auto r = CallRaw(method, path, key_,
                     json{{"model_name", "m"}, {"endpoint", "http://198.51.100.1:11434"}}.dump());
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, json({{"error", "endpoint must be a local runtime or one of your registered endpoints"}}));
  }
}

}  // namespace
}  // namespace apitest
