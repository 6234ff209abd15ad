// Replayed streaming: the exact event transcript, the records written after a
// replay, the streamed road's fallback, and a client that goes away.

#include "chat/stream.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <regex>
#include <sstream>

#include "support/chat_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

// The opening event carries only the assistant role. Id and created already hold the values
// normalised() writes, so transcripts compare as plain strings.
std::string roleEvent(const std::string& model) {
  return R"(data: {"id":"ID","object":"chat.completion.chunk","created":0,"model":")" + model +
         R"(","choices":[{"index":0,"delta":{"role":"assistant"},"finish_reason":null}]})" + "\n\n";
}
// json(content).dump() produces a quoted, escaped JSON string, matching how the replay encodes
// each piece.
std::string contentEvent(const std::string& model, const std::string& content) {
  return R"(data: {"id":"ID","object":"chat.completion.chunk","created":0,"model":")" + model +
         R"(","choices":[{"index":0,"delta":{"content":)" + json(content).dump() + R"(},"finish_reason":null}]})" +
         "\n\n";
}
// The closing event has an empty delta with finish_reason "stop", and the [DONE] sentinel is part
// of the same expected text.
std::string finalEvents(const std::string& model) {
  return R"(data: {"id":"ID","object":"chat.completion.chunk","created":0,"model":")" + model +
         R"(","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" + "\n\ndata: [DONE]\n\n";
}

// "id" and "created" vary with the clock.
std::string normalised(const std::string& body) {
  // The static regexes are compiled once. The id is replaced only in its "chatcmpl-" plus digits
  // form, so a different id shape fails the comparison.
  static const std::regex id(R"("id":"chatcmpl-\d+")"), created(R"("created":\d+)");
  return std::regex_replace(std::regex_replace(body, id, R"("id":"ID")"), created, R"("created":0)");
}

// Joins the content deltas of a transcript.
std::string joinedContent(const std::string& body) {
  std::string out;
  size_t pos = 0;
  // Each payload runs from after "data: " (6 bytes) to the next blank line. Role and final events
  // have no "content", so value() adds nothing for them.
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    size_t end = body.find("\n\n", pos);
    std::string data = body.substr(pos + 6, end - pos - 6);
    pos = end;
    // The sentinel is not JSON and must stop the loop before json::parse sees it.
    if (data == "[DONE]") break;
    out += json::parse(data)["choices"][0]["delta"].value("content", "");
  }
  return out;
}

// A replay as the client receives it, "id" and "created" normalised.
std::string replayed(std::string_view model, std::string_view answer) {
  // A context without a stream buffers the whole body, so ResponseBody holds the full transcript.
  // A replay here must end as complete.
  httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
  EXPECT_EQ(chat::replayTextAnswer(c, model, answer), chat::replayEnd::kComplete);
  return normalised(c.ResponseBody());
}

// The deltas joined back, one piece at a time.
std::string joinedPieces(std::string_view answer) {
  std::string joined;
  size_t pos = 0;
  // nextReplayPiece advances pos itself. The first empty piece ends the loop, so a non-empty piece
  // must never be empty midway.
  for (auto p = chat::nextReplayPiece(answer, pos); !p.empty(); p = chat::nextReplayPiece(answer, pos)) joined += p;
  return joined;
}

TEST(ReplayEvents, Transcripts) {
  const std::string m = "openai/gpt-4o";
  // Twelve words produce twelve content events. Each word carries its following blank except the
  // last.
  std::string twelve = "one two three four five six seven eight nine ten eleven twelve";
  std::string want = roleEvent(m);
  std::istringstream words(twelve);
  int n = 0;
  for (std::string w; words >> w; ++n) want += contentEvent(m, n == 11 ? w : w + " ");
  want += finalEvents(m);
  EXPECT_EQ(replayed(m, twelve), want);
  // An empty answer still gets the role event and the closing events.
  EXPECT_EQ(replayed(m, ""), roleEvent(m) + finalEvents(m));

  // The deltas join back to the answer, line breaks and indentation included.
  for (std::string answer : {"  lead\n\ndef f():\n    return 1\n", "tab\tsep  double\r\nend", "x"}) {
    // Blank runs, line breaks, tabs, "\r\n" and leading indentation all ride inside the pieces, so
    // joining them restores the answer exactly.
    EXPECT_EQ(joinedPieces(answer), answer);
  }
  // An answer of blanks alone yields no piece at all.
  EXPECT_EQ(joinedPieces("   "), "");
  size_t pos = 0;
  // Leading blanks join the first word, and the newline with the next line's indentation trails
  // it: "  a\n  ".
  EXPECT_EQ(chat::nextReplayPiece("  a\n  b c ", pos), "  a\n  ");
}

// The wire bytes of two replays exactly as the service wrote them when every
// event was a JSON document of its own: multi-byte characters, blank runs, a
// leading blank, escapes and control bytes, and bytes that are not UTF-8.
TEST(ReplayEvents, ByteForByteAsEveryChunkWasWrittenBefore) {
  // The model name holds a multi-byte letter and quotes, so the head shows it escaped exactly once
  // inside the JSON.
  const std::string model = "Privacy-Local/m\303\274 \"x\"";
  const std::string head = "data: {\"id\":\"ID\",\"object\":\"chat.completion.chunk\",\"created\":0,\"model\":"
                           "\"Privacy-Local/m\303\274 \\\"x\\\"\",\"choices\":[{\"index\":0,\"delta\":";
  const std::string tail = ",\"finish_reason\":null}]}\n\n";
  const std::string last = "{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> deltas;  // as captured from the earlier writer
  };
  // The first case pins the JSON escapes: tab, newline, quote, backslash and the 007 control byte
  // escaped, while DEL, "/" and the multi-byte separator pass raw. The non-breaking space after
  // the leading blank is not a split point.
  const std::vector<Case> cases = {
      {"multi-byte, blank runs, a leading blank",
       " \302\240Leading blank, then   three blanks;\tmulti-byte: caf\303\251 \346\227\245\346\234\254\350\252\236 "
       "\360\237\231\202 na\303\257ve\n\n  indented \"quoted\" back\\slash bell\007 del\177 /slash \342\200\250sep end  ",
       {
           "{\"role\":\"assistant\"}",
           "{\"content\":\" \302\240Leading \"}",
           "{\"content\":\"blank, \"}",
           "{\"content\":\"then   \"}",
           "{\"content\":\"three \"}",
           "{\"content\":\"blanks;\\t\"}",
           "{\"content\":\"multi-byte: \"}",
           "{\"content\":\"caf\303\251 \"}",
           "{\"content\":\"\346\227\245\346\234\254\350\252\236 \"}",
           "{\"content\":\"\360\237\231\202 \"}",
           "{\"content\":\"na\303\257ve\\n\\n  \"}",
           "{\"content\":\"indented \"}",
           "{\"content\":\"\\\"quoted\\\" \"}",
           "{\"content\":\"back\\\\slash \"}",
           "{\"content\":\"bell\\u0007 \"}",
           "{\"content\":\"del\177 \"}",
           "{\"content\":\"/slash \"}",
           "{\"content\":\"\342\200\250sep \"}",
           "{\"content\":\"end  \"}",
       }},
      {"bytes that are not UTF-8",
       "bad\377 byte \303 cut \346\227 overlong \300\257 surrogate \355\240\200 ok\303\251",
       {
           "{\"role\":\"assistant\"}",
           "{\"content\":\"bad\357\277\275 \"}",
           "{\"content\":\"byte \"}",
           "{\"content\":\"\357\277\275 \"}",
           "{\"content\":\"cut \"}",
           "{\"content\":\"\357\277\275 \"}",
           "{\"content\":\"overlong \"}",
           "{\"content\":\"\357\277\275\357\277\275 \"}",
           "{\"content\":\"surrogate \"}",
           "{\"content\":\"\357\277\275\357\277\275\357\277\275 \"}",
           "{\"content\":\"ok\303\251\"}",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    // Every delta, role included, is wrapped in the shared head and tail. The final event closes
    // with its own ending.
    for (const std::string& delta : c.deltas) want += head + delta + tail;
    want += head + last;
    EXPECT_EQ(replayed(model, c.answer), want);
  }
}

// Counts the parts a transport is handed; it may stop taking them.
class RecordingStream : public httpserver::ResponseStream {
 public:
  // Accepts at most acceptChunks parts. The next Chunk returns false, which is how a departed
  // client looks to the replay.
  explicit RecordingStream(size_t acceptChunks) : accept_(acceptChunks) {}
  bool Begin(int status, const httpserver::HeaderList& headers) override {
    status_ = status;
    headers_ = headers;
    return true;
  }
  // A refused part is neither counted nor appended, so chunks_ and body_ show exactly what reached
  // the client.
  bool Chunk(std::string data) override {
    if (chunks_ >= accept_) return false;
    ++chunks_;
    body_ += data;
    return true;
  }
  size_t accept_;
  size_t chunks_ = 0;
  int status_ = 0;
  httpserver::HeaderList headers_;
  std::string body_;
};

class Streaming : public apitest::ChatFixture {
 protected:
  // A streaming request from the fixture's state for the given user. An empty user is used below
  // to skip recording.
  chat::chatPipelineState streamed(const std::string& user = "u") {
    chat::chatPipelineState st = state();
    st.userID = user;
    st.request.Stream = true;
    return st;
  }
};

TEST_F(Streaming, ReplayIsRecordedOnceWithItsCost) {
  struct Case {
    std::string model;
    int words;
    std::string cost;
  };
  // Cost is one cent per started thousand. The prompt's 3 tokens plus 12 × 13/10 = 15 make 18,
  // giving 1. For 1000 words, 3 + 1300 = 1303 gives 2. Free and local models record 0.
  const std::vector<Case> cases = {
      {"openai/gpt-4o", 12, "1.0"},           // 3 + 15 tokens: one started thousand
      {"openai/gpt-4o", 1000, "2.0"},         // 3 + 1300 tokens
      {"openrouter/x/y:free", 12, "0.0"},
      {"ollama/llama3:8b", 12, "0.0"},
      {"local/m", 12, "0.0"},
  };
  for (const Case& k : cases) {
    // Both tables are emptied so the count and the single-row selects see only this replay.
    Exec("DELETE FROM interactions");
    Exec("DELETE FROM user_interactions");
    std::string answer;
    // Words joined by single blanks: "w0 w1 …".
    for (int i = 0; i < k.words; ++i) answer += (i ? " w" : "w") + std::to_string(i);
    httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
    chat::streamTextResponse(server_->chatServices, c, streamed(), k.model, answer, 40);
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.ResponseHeader("Content-Type"), "text/event-stream");
    EXPECT_EQ(c.ResponseHeader("Cache-Control"), "no-cache");
    EXPECT_EQ(joinedContent(c.ResponseBody()), answer);
    EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "1") << k.model;
    EXPECT_EQ(Scalar("SELECT estimated_cost_cents FROM interactions"), k.cost) << k.model;
    // One history row per replay: the model, output tokens of words × 13/10, success 1, and 3
    // estimated prompt tokens.
    EXPECT_EQ(Scalar("SELECT model_id || '|' || actual_output_tokens || '|' || success_flag || '|' || "
                     "estimated_tokens FROM user_interactions"),
              k.model + "|" + std::to_string(k.words * 13 / 10) + "|1|3");
  }

  // No user: streamed, not recorded.
  Exec("DELETE FROM interactions");
  httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
  // An empty user id still streams the answer but writes no interaction.
  chat::streamTextResponse(server_->chatServices, c, streamed(""), "openai/gpt-4o", "hi", 1);
  EXPECT_EQ(joinedContent(c.ResponseBody()), "hi");
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");
}

TEST_F(Streaming, EachEventLeavesWhenWrittenAndAGoneClientStillGetsRecorded) {
  auto errorOf = [&](const chat::chatPipelineState& st) {
    // COALESCE turns a missing error into "" so a clean replay compares equal to an empty string.
    return Scalar("SELECT COALESCE(error_message, '') FROM user_interactions WHERE request_id = '" + st.requestID + "'");
  };
  RecordingStream all(1000);
  httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
  // With a stream set, each event goes to the transport as it is written instead of being
  // buffered.
  c.SetStream(&all);
  chat::chatPipelineState whole = streamed();
  chat::streamTextResponse(server_->chatServices, c, whole, "openai/gpt-4o", "a b c", 5);
  c.FinishStream();
  EXPECT_EQ(all.status_, 200);
  // Five parts: the role, three words, and the final event sent together with [DONE].
  EXPECT_EQ(all.chunks_, 5u);  // role, three words, final with [DONE]
  EXPECT_EQ(joinedContent(all.body_), "a b c");
  EXPECT_EQ(errorOf(whole), "");

  // The second part, the first word, is the last one taken. The third is refused.
  RecordingStream gone(2);  // the client leaves after the first word
  httpserver::RequestContext c2(httpserver::IncomingRequest{}, platform::Context::Background());
  c2.SetStream(&gone);
  chat::chatPipelineState st = streamed();
  chat::streamTextResponse(server_->chatServices, c2, st, "openai/gpt-4o", "x y z", 5);
  EXPECT_EQ(gone.chunks_, 2u);
  // The cut replay is still recorded exactly once, with the interruption text as its error.
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions WHERE request_id = '" + st.requestID + "'"), "1");
  EXPECT_EQ(errorOf(st), chat::kStreamInterrupted);
}

// A transport that takes every part and, after `hangUpAfter` of them, sees its
// client hang up: the connection's watch cancels the request's context.
class HangingUpStream : public httpserver::ResponseStream {
 public:
  // Takes every part, so only the cancelled context can stop the replay. cancel_ fires once, when
  // the count reaches after_.
  HangingUpStream(size_t hangUpAfter, std::function<void()> cancel) : after_(hangUpAfter), cancel_(std::move(cancel)) {}
  bool Begin(int, const httpserver::HeaderList&) override { return true; }
  bool Chunk(std::string) override {
    if (++chunks_ == after_) cancel_();
    return true;
  }
  size_t after_;
  std::function<void()> cancel_;
  size_t chunks_ = 0;
};

TEST_F(Streaming, AHangUpEndsALongReplayAndTheAnswerIsStillRecorded) {
  std::string answer;
  // 20,000 words: the recorded output should be 20,000 × 13/10 = 26,000 tokens.
  for (int i = 0; i < 20000; ++i) answer += "word ";
  // WithCancel returns the child context and its cancel function. The request context is built on
  // that child.
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  HangingUpStream stream(3, cancel);
  httpserver::RequestContext c(httpserver::IncomingRequest{}, ctx);
  c.SetStream(&stream);
  chat::chatPipelineState st = streamed();
  chat::streamTextResponse(server_->chatServices, c, st, "openai/gpt-4o", answer, 5);
  // The replay stops at its next pause instead of pacing out 20,000 words (40 s) to nobody.
  EXPECT_LE(stream.chunks_, 3u + 5u);
  // The history holds the whole answer's tokens, not just what reached the client.
  EXPECT_EQ(Scalar("SELECT actual_output_tokens FROM user_interactions WHERE request_id = '" + st.requestID + "'"),
            "26000");
}

TEST_F(Streaming, FallbackSkipsExcludedModels) {
  // The fake echoes the requested model, so the answer names the attempt that served it.
  cloud_.On("POST", "/v1/chat/completions", [](const testsupport::RecordedRequest& r) {
    return FakeReply::Json(wire::ChatText("answer from " + r.Json().value("model", "")));
  });
  // gpt-a is marked failed for user "u" before the request, so the first attempt must be skipped.
  server_->chatServices.markModelFailed("u", "openai", "gpt-a");
  chat::chatPipelineState st = streamed();
  st.attempts = {{"openai/gpt-a", "openai", "gpt-a", ""}, {"openai/gpt-b", "openai", "gpt-b", ""}};
  httpserver::RequestContext c(httpserver::IncomingRequest{}, platform::Context::Background());
  chat::handleStreamingCompletionWithFallback(server_->chatServices, c, st);
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_NE(c.ResponseBody().find(R"("model":"openai/gpt-b")"), std::string::npos);
  EXPECT_EQ(joinedContent(c.ResponseBody()), "answer from gpt-b");
  // A single upstream call proves the excluded model was never contacted.
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  EXPECT_EQ(Scalar("SELECT model_id FROM interactions"), "openai/gpt-b");

  // Every attempt excluded: the plain 500 and no call.
  server_->chatServices.markModelFailed("u", "openai", "gpt-b");
  httpserver::RequestContext none(httpserver::IncomingRequest{}, platform::Context::Background());
  chat::handleStreamingCompletionWithFallback(server_->chatServices, none, st);
  // The failure is a plain JSON 500, not an event stream.
  EXPECT_EQ(none.StatusCode(), 500);
  EXPECT_EQ(none.ResponseBody(), R"({"error":"generation failed"})");
  EXPECT_EQ(none.ResponseHeader("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(cloud_.RequestCount(), 1u);

  // A missing model is excluded and the next one answers.
  server_->failedModels.SetClock([] { return platform::Now() + 2h; });
  cloud_.On("POST", "/v1/chat/completions", [](const testsupport::RecordedRequest& r) {
    if (r.Json().value("model", "") == "gpt-a") return FakeReply::Json(wire::ModelNotFound("gpt-a"), 404);
    return FakeReply::Json(wire::ChatText("second"));
  });
  // A new request id, so this run's history row does not meet the earlier one's unique id.
  st.requestID = "ffffffffffffffff";
  httpserver::RequestContext again(httpserver::IncomingRequest{}, platform::Context::Background());
  chat::handleStreamingCompletionWithFallback(server_->chatServices, again, st);
  EXPECT_EQ(joinedContent(again.ResponseBody()), "second");
  // The provider's not-found answer leaves gpt-a marked failed after the fallback to gpt-b.
  EXPECT_TRUE(server_->chatServices.isModelFailed("u", "openai", "gpt-a"));
}

}  // namespace
