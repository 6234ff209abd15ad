// The ways the real velnora ends under Xvfb, and what it hands its backend:
// whichever way the shell goes, the backend it started goes with it, and a
// marvetide started by hand stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "platform/per_user_dir_cases.h"
#include "shell_fixture.h"
#include "window_manager.h"

namespace {

using namespace shelltest;

enum class Ending { kDisplayGone, kSighup, kSigterm, kSigint, kWindowClosed };

// Each way of ending is its own case (and CTest entry), all checked alike.
void expectTheBackendEndsWithTheShell(Ending ending, int exit_code) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ShellRun run;
  run.UseAnyFreePort();
  testsupport::TempDir handWork, handData;
  auto byHand = StartByHand(run.program / "marvetide", handWork, handData);
  ASSERT_TRUE(Serving(*byHand)) << byHand->Stderr();

  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout() << run.Stderr();
  pid_t backend = run.BackendPid();
  std::string window;
  ASSERT_TRUE(WaitUntil([&] { return !(window = WindowId(x.display())).empty(); }, 120s)) << run.Stdout();
  ASSERT_TRUE(WaitUntil([&] { return PortFromFile(run.PerUser()) != 0; }, 120s)) << run.PerUserFile("backend.log");

  auto ended = std::chrono::steady_clock::now();
  switch (ending) {
    case Ending::kDisplayGone: x.Stop(); break;
    case Ending::kSighup: run.Signal(SIGHUP); break;
    case Ending::kSigterm: run.Signal(SIGTERM); break;
    case Ending::kSigint: run.Signal(SIGINT); break;
    case Ending::kWindowClosed: ASSERT_TRUE(AskWindowToClose(x.display(), window)); break;
  }
  EXPECT_EQ(run.WaitForExit(120s), exit_code) << run.Stdout() << run.Stderr();
  ASSERT_TRUE(WaitUntil([&] { return !Alive(backend); }, 120s)) << "the backend outlived its shell";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
  std::cout << "[ measure  ] backend gone " << took.count() << " ms after the end\n";

  // The shell saw the end and stopped the backend itself, which ran its orderly shut-down.
  EXPECT_TRUE(Contains(run.Stdout(), "[Shell] Killing backend process PID: " + std::to_string(backend) + "\n"))
      << run.Stdout();
  EXPECT_TRUE(Contains(run.Stdout(), "[Backend] Process exited with status: exit code: 0\n")) << run.Stdout();
  EXPECT_FALSE(fs::exists(run.PerUser() / "backend.pid"));
  EXPECT_TRUE(Alive(byHand->pid()));
  byHand->Signal(SIGTERM);
  EXPECT_EQ(byHand->Wait(60s), 0);
}

TEST(Shell, EndingTheDisplayEndsTheBackend) { expectTheBackendEndsWithTheShell(Ending::kDisplayGone, 1); }
TEST(Shell, SighupEndsTheBackend) { expectTheBackendEndsWithTheShell(Ending::kSighup, 0); }
TEST(Shell, SigtermEndsTheBackend) { expectTheBackendEndsWithTheShell(Ending::kSigterm, 0); }
TEST(Shell, SigintEndsTheBackend) { expectTheBackendEndsWithTheShell(Ending::kSigint, 0); }
TEST(Shell, ClosingTheWindowThroughTheWindowManagerEndsTheBackend) {
  expectTheBackendEndsWithTheShell(Ending::kWindowClosed, 0);
}

// A backend slow to stop (it ignores SIGTERM, so the stop waits its full 10 s
// before SIGKILL) does not keep a closed window on screen.
TEST(Shell, AClosedWindowLeavesTheScreenBeforeTheBackendHasStopped) {
  Xvfb x;
  ShellRun run(ShellRun::Backend::kDescriptorReport);
  run.Start(x.display(), {{"STAND_IN_IGNORES_SIGTERM", "1"}});
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout();
  pid_t backend = run.BackendPid();
  std::string window;
  ASSERT_TRUE(WaitUntil([&] { return !(window = WindowId(x.display())).empty(); }, 120s)) << run.Stdout();
  ASSERT_TRUE(AskWindowToClose(x.display(), window));
  ASSERT_TRUE(WaitUntil([&] { return WindowId(x.display()).empty(); }, 120s)) << "the window stayed on screen";
  EXPECT_TRUE(Alive(backend)) << "the window went only once the backend had stopped";
  EXPECT_EQ(run.WaitForExit(120s), 0) << run.Stdout();
  EXPECT_FALSE(Alive(backend));
  EXPECT_TRUE(Contains(run.Stdout(), "[Backend] Process exited with status: signal: 9\n")) << run.Stdout();
}

TEST(Shell, TheBackendGetsOnlyTheThreeStandardDescriptors) {
  Xvfb x;
  ShellRun run(ShellRun::Backend::kDescriptorReport);
  run.Start(x.display());
  ASSERT_TRUE(WaitUntil([&] { return Contains(run.PerUserFile("backend.log"), "Open descriptors:"); }, 120s))
      << run.Stdout() << run.Stderr();
  ASSERT_TRUE(WaitUntil([&] { return Contains(run.PerUserFile("backend.log"), "\n"); }, 60s));
  std::string log = run.PerUserFile("backend.log");
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "Open descriptors: 0 1 2\n") << log;
  ASSERT_EQ(run.Stop(), 0);
}

TEST(Shell, ABackendThatCannotBeStartedLeavesTheWindowAndSaysWhy) {
  Xvfb x;
  ShellRun run(ShellRun::Backend::kNotExecutable);
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout() << run.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return !WindowId(x.display()).empty(); }, 120s));
  ASSERT_EQ(run.Stop(), 0);
  const std::string error = "Permission denied (os error 13)";
  EXPECT_TRUE(Contains(run.Stderr(), "[Backend] Failed to spawn process: " + error + "\n")) << run.Stderr();
  EXPECT_TRUE(run.PerUserFile("shell-debug.log").ends_with("✗ FAILED to spawn: " + error + "\nError: " + error + "\n"))
      << run.PerUserFile("shell-debug.log");
  EXPECT_FALSE(Contains(run.Stdout(), "Process spawned successfully")) << run.Stdout();
  EXPECT_FALSE(fs::exists(run.PerUser() / "backend.log"));
  EXPECT_FALSE(fs::exists(run.PerUser() / "backend.pid"));
}

// The shell's files (logs, the backend record) and the backend's port file
// land in one folder under each environment of the per-user folder's rule
// (an empty value reaches velnora as unset).
void expectBothProgramsUseOneFolder(const std::string& name) {
  auto c = std::find_if(peruser::Cases().begin(), peruser::Cases().end(), [&](const auto& k) { return k.name == name; });
  ASSERT_NE(c, peruser::Cases().end()) << name;
  Xvfb x;
  ShellRun run;
  run.UseAnyFreePort();
  fs::path root = run.home / "root";
  std::map<std::string, std::string> env;
  for (const char* var : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"}) {
    auto it = c->env.find(var);
    env[var] = it == c->env.end() ? "" : peruser::Value(it->second, root);
  }
  run.Start(x.display(), env);
  const fs::path folder = root / c->want / "velnora";
  ASSERT_TRUE(WaitUntil([&] { return PortFromFile(folder) != 0; }, 120s)) << run.Stdout() << run.Stderr();
  EXPECT_TRUE(fs::exists(folder / "backend.pid"));
  EXPECT_TRUE(Contains(testsupport::ReadFile(folder / "shell-debug.log"), "App data directory: \"" + folder.string() + "\""));
  ASSERT_EQ(run.Stop(), 0);
  EXPECT_TRUE(Contains(testsupport::ReadFile(folder / "backend.log"), "=== Backend Starting ==="));
}

TEST(Shell, OneFolderWithLocalAppData) { expectBothProgramsUseOneFolder("LocalAppData"); }
TEST(Shell, OneFolderWithAppDataOnly) { expectBothProgramsUseOneFolder("AppDataOnly"); }
TEST(Shell, OneFolderWithAnAbsoluteXdgDataHome) { expectBothProgramsUseOneFolder("XdgAbsolute"); }
TEST(Shell, OneFolderWithARelativeXdgDataHome) { expectBothProgramsUseOneFolder("XdgRelative"); }
TEST(Shell, OneFolderWithHomeOnly) { expectBothProgramsUseOneFolder("HomeOnly"); }

}  // namespace
