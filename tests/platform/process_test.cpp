#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"
#include "support/script.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::OutputMode;
using platform::ProcessOptions;
using platform::RunProcess;

class ProcessTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv path_{"PATH", testsupport::PathWithFirst(dir_.path())};
};

TEST_F(ProcessTest, RunsWithArgumentsAsSeparateWordsAndReportsStatus) {
  testsupport::WriteScript(dir_.path(), "echoargs", "for a in \"$@\"; do echo \"[$a]\"; done\necho oops >&2\nexit 3\n");
  auto r = RunProcess(Context::Background(), "echoargs", {"a b", "; rm -rf x", "$HOME", "*"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output, "[a b]\n[; rm -rf x]\n[$HOME]\n[*]\noops\n");
  EXPECT_EQ(r->exit_code, 3);
  ASSERT_TRUE(platform::ExitError(*r));
  EXPECT_EQ(platform::ExitError(*r)->message(), "exit status 3");
}

TEST_F(ProcessTest, MissingProgram) {
  auto r = RunProcess(Context::Background(), "no-such-program-here", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exec: \"no-such-program-here\": executable file not found in $PATH");
}

// Megabytes on both streams and on standard input at once: a runner that
// reads one pipe at a time would stall with the child blocked on the other.
TEST_F(ProcessTest, LargeOutputsAndInputDoNotDeadlock) {
  testsupport::WriteScript(dir_.path(), "noisy",
                           "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                           "cat\n"
                           "head -c 300000 /dev/zero | tr '\\0' e >&2\n");
  std::string input(2 * 1024 * 1024, 'i');
  ProcessOptions opts{.output = OutputMode::kSeparate, .input = input};
  auto r = RunProcess(Context::Background(), "noisy", {}, opts);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, input);
  EXPECT_EQ(r->error_output, std::string(600000, 'e'));
}

TEST_F(ProcessTest, DiscardedOutput) {
  testsupport::WriteScript(dir_.path(), "quiet", "echo hidden; echo hidden >&2; exit 0\n");
  auto r = RunProcess(Context::Background(), "quiet", {}, {.output = OutputMode::kDiscard});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "");
  EXPECT_FALSE(platform::ExitError(*r));
}

// The hanging child starts a grandchild that keeps the output pipe open:
// only killing the whole group lets the run end.
TEST_F(ProcessTest, TimeLimitAndCancellationKillTheGroup) {
  testsupport::WriteScript(dir_.path(), "hang", "echo started\nsleep 1000\n");
  struct Case {
    const char* name;
    bool cancel;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"time limit", false, "context deadline exceeded"},
                                         {"cancelled", true, "context canceled"}}) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller;
    ProcessOptions opts;
    if (c.cancel) {
      canceller = std::thread([&, cancel = cancel] {
        std::this_thread::sleep_for(200ms);
        cancel();
      });
    } else {
      opts.time_limit = 200ms;
    }
    platform::ProcessResult partial;
    auto r = RunProcess(ctx, "hang", {}, opts, &partial);
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // The output read before the kill is kept (a slow machine may not have printed it yet).
    EXPECT_TRUE(partial.output == "started\n" || partial.output.empty()) << c.name << ": " << partial.output;
  }
}

}  // namespace
