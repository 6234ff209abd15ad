#include <gtest/gtest.h>

#include "llm/llamacpp.h"
#include "support/fake_llamacpp.h"
#include "support/temp_dir.h"

namespace {

using llm::OllamaModel;
using platform::Context;
using testsupport::FakeLlamaCpp;
using testsupport::ScopedEnv;

TEST(LlamaCppURL, BaseFromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "http://127.0.0.1:8080/v1/models"},
           {"   ", "http://127.0.0.1:8080/v1/models"},
           {" http://gpu-box:9000/// ", "http://gpu-box:9000/v1/models"},
           {"https://llama.example/api/", "https://llama.example/api/v1/models"},
       }) {
    ScopedEnv env("LLAMA_CPP_API_BASE", c.env);
    EXPECT_EQ(llm::llamaCppModelsURL(), c.want) << c.env.value_or("<unset>");
  }
}

class LlamaCppTest : public ::testing::Test {
 protected:
  FakeLlamaCpp server_;
  ScopedEnv base_{"LLAMA_CPP_API_BASE", server_.BaseURL() + "//"};
};

TEST_F(LlamaCppTest, ListsTheServersModels) {
  server_.SetModels({"org/model:q4", "model.gguf", "  ", "/models/7B/ggml-model-f16.gguf", " padded "});
  auto got = llm::GetLlamaCppModels(Context::Background());
  ASSERT_TRUE(got) << got.error().message();
  auto model = [](std::string id, std::string family) {
    return OllamaModel{.Name = id, .ID = id, .Family = std::move(family), .Running = true, .Source = "llama_cpp"};
  };
  EXPECT_EQ(*got, (std::vector<OllamaModel>{model("org/model:q4", "org"), model("model.gguf", "model.gguf"),
                                            model("/models/7B/ggml-model-f16.gguf", "/models/7B/ggml-model-f16.gguf"),
                                            model("padded", "padded")}));
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/v1/models"});
}

TEST_F(LlamaCppTest, FailedReplies) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
            R"(llama.cpp models endpoint returned status 503: {"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"},
           {200, "not json", "failed to decode llama.cpp models response: "},
           {200, R"({"data":[{"id":7}]})", "failed to decode llama.cpp models response: "},
       }) {
    server_.SetReply(c.status, c.body);
    auto got = llm::GetLlamaCppModels(Context::Background());
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
  server_.SetReply(200, R"({"object":"list"})");
  auto empty = llm::GetLlamaCppModels(Context::Background());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(LlamaCppDown, ServerNotListening) {
  int port;
  {
    FakeLlamaCpp gone;
    port = gone.Port();
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  ScopedEnv env("LLAMA_CPP_API_BASE", base);
  auto got = llm::GetLlamaCppModels(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("failed to query llama.cpp models endpoint " + base + "/v1/models: "))
      << got.error().message();
}

// The llama.cpp default address is also this service's default listening
// address: asking it would send the service a request to itself.
TEST_F(LlamaCppTest, NeverAsksTheServicesOwnAddress) {
  llm::SetOwnListenAddress("127.0.0.1", server_.Port());
  std::string port = std::to_string(server_.Port());
  for (const auto& base : {"http://127.0.0.1:" + port, "http://localhost:" + port + "/", "http://[::1]:" + port}) {
    ScopedEnv env("LLAMA_CPP_API_BASE", base);
    auto got = llm::GetLlamaCppModels(Context::Background());
    ASSERT_FALSE(got) << base;
    EXPECT_TRUE(got.error().message().ends_with(": the address is this service's own listening address"));
  }
  EXPECT_TRUE(server_.Requests().empty());

  struct Case {
    const char* own_host;
    int own_port;
    const char* url;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"0.0.0.0", 8080, "http://127.0.0.1:8080/v1/models", true},
           {"localhost", 8080, "http://127.0.0.1:8081/v1/models", false},
           {"127.0.0.1", 80, "http://localhost/v1/models", true},
           {"192.168.1.5", 8080, "http://127.0.0.1:8080/v1/models", false},
           {"192.168.1.5", 8080, "http://192.168.1.5:8080/v1/models", true},
           {"", 0, "http://127.0.0.1:8080/v1/models", false},
       }) {
    llm::SetOwnListenAddress(c.own_host, c.own_port);
    EXPECT_EQ(llm::isOwnListenAddress(c.url), c.want) << c.own_host << ":" << c.own_port << " " << c.url;
  }
  llm::SetOwnListenAddress("", 0);
}

}  // namespace
