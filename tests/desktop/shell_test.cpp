// The real velnora, started under an Xvfb display of its own from a temporary
// program folder, starting the real marvetide beside it. These cases close the
// shell with SIGTERM, as a desktop session does; the other ways it ends are in
// shell_end_test.cpp.

#include <sys/socket.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace {

using namespace shelltest;
using testsupport::ReadFile;

// Only the shell's and the launcher's own lines are kept when the case looks at the last line
// printed, so output from the backend or the web view between them does not count.
const std::vector<std::string> kShellPrefixes = {"[Shell]", "[Backend]"};

// Where `needles` appear in `text`, all of them in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  // Each search starts just past the end of the previous match, so the needles must appear in the
  // given order without overlapping: {"a", "b"} passes on "a..b" but fails on "b..a".
  size_t at = 0;
  for (const auto& n : needles) {
    size_t found = text.find(n, at);
    // ASSERT_NE in a void helper returns only from this helper, so the calling test records the
    // failure and keeps running.
    ASSERT_NE(found, std::string::npos) << "missing (in order): " << n << "\n--- in ---\n" << text;
    at = found + n.size();
  }
}

// The web view maps its window before it paints, and a first capture is one
// flat colour: capture again until the picture holds more than one.
void screenshot(const std::string& display, const std::string& window, const std::string& name) {
  // The file goes to the build tree's screenshots folder, which ScreenshotDir creates when it is
  // missing.
  const std::string file = (ScreenshotDir() / name).string();
  bool painted = WaitUntil(
      [&] {
        // A failed capture counts as unpainted, and WaitUntil tries again after its 20 ms pause.
        if (!RunTool(display, "import", {"-window", window, file})) return false;
        // %k makes identify print the number of unique colours as a bare number, so atoi of "1"
        // marks a flat picture and only a larger count passes.
        auto colours = RunTool(display, "identify", {"-format", "%k", file});
        return colours && std::atoi(colours->c_str()) > 1;
      },
      60s);
  // EXPECT rather than ASSERT: an unpainted window fails the case, but the checks that follow
  // still run.
  EXPECT_TRUE(painted) << "screenshot " << name << " shows an unpainted window";
}

TEST(Shell, FirstStartCopiesTheConfigStartsTheBackendAndStopsItOnSigterm) {
  Xvfb x;
  // An empty name means Xvfb did not report a display number within its limit, so nothing else can
  // run.
  ASSERT_FALSE(x.display().empty());
  ShellRun run;
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout() << run.Stderr();
  // port.json appears in the per-user folder once the backend has chosen its port, so waiting for
  // it keeps the log checks below from racing the backend's start.
  ASSERT_TRUE(WaitUntil([&] { return PortFromFile(run.PerUser()) != 0; }, 120s)) << run.Stdout();
  // BackendPid reads the id from the launcher's spawn line, and 0 means that line never appeared.
  pid_t backend = run.BackendPid();
  ASSERT_GT(backend, 0);

  // The window: mapped after the setup, 1280 x 800, titled "velnora".
  std::string window;
  // The assignment inside the lambda keeps the last id found for the checks below, and WindowId
  // stays empty until a visible window is titled exactly velnora.
  ASSERT_TRUE(WaitUntil([&] { return !(window = WindowId(x.display())).empty(); }, 60s));
  auto geometry = RunTool(x.display(), "xdotool", {"getwindowgeometry", "--shell", window});
  ASSERT_TRUE(geometry);
  // The --shell output puts WIDTH directly before HEIGHT, so one substring checks both.
  EXPECT_TRUE(Contains(*geometry, "WIDTH=1280\nHEIGHT=800")) << *geometry;
  // value_or("") turns a failed xdotool run into a plain mismatch.
  EXPECT_EQ(RunTool(x.display(), "xdotool", {"getwindowname", window}).value_or(""), "velnora\n");
  // The page's start-up request shows it ran; the screenshot is taken either way.
  WaitUntil([&] { return Contains(run.PerUserFile("backend.log"), "\"/api/models/providers\""); }, 30s);
  screenshot(x.display(), window, "shell-first-start.png");

  // startup-debug.log is written in the program folder, not the per-user one. The exact text pins
  // a first start: config and data are found in the resource folder, there is no app config and no
  // database yet, so the config is copied and the reference-only message closes the log.
  std::string report = run.ProgramFile("startup-debug.log");
  const std::string prog = run.program.path().string();
  EXPECT_EQ(report, "App dir: \"" + prog + "\"\n" +
                        "Resource dir: \"" + prog + "\"\n" +
                        "Config in resource: \"" + prog + "/_up_/config.yaml\" exists: true\n" +
                        "Data in resource: \"" + prog + "/data\" exists: true\n" +
                        "App config: \"" + prog + "/config.yaml\" exists: false\n" +
                        "App data: \"" + prog + "/data\" exists: true\n" +
                        "Resource DB: \"" + prog + "/data/data.db\" exists: false\n" +
                        "App DB: \"" + run.PerUser().string() + "/data.db\" exists: false\n" +
                        "Copying config.yaml...\nConfig copied OK\n" +
                        "Using packaged reference-only data.db (no user tables populated) when app DB is missing\n");
  // The copied config must equal the source byte for byte.
  EXPECT_EQ(run.ProgramFile("config.yaml"), ReadFile(testsupport::SourceDir() / "desktop/config.yaml"));

  std::string startup = run.PerUserFile("shell-debug.log");
  // Only the order is checked, because the log holds a timestamp and other lines between these.
  // The triple-named candidate is tried first and misses, then plain marvetide is found and its
  // PID matches the launcher's.
  ExpectInOrder(startup, {"[Shell Backend Startup Log]\nTimestamp: ", "\nApp directory: \"" + prog + "\"\n",
                          "Resource directory: \"" + prog + "\"\n",
                          "App data directory: \"" + run.PerUser().string() + "\"\n",
                          "Checking: \"" + prog + "/marvetide-x86_64-unknown-linux-gnu\" - exists: false\n",
                          "Checking: \"" + prog + "/marvetide\" - exists: true\n",
                          "✓ FOUND backend at: \"" + prog + "/marvetide\"\n",
                          "Backend executable: \"" + prog + "/marvetide\"\n", "Spawning backend thread\n",
                          "Working directory: \"" + prog + "\"\n",
                          "✓ Backend spawned with PID: " + std::to_string(backend) + "\n"});
  // On a first start backend.log begins with the banner, and the second start below must append
  // after it.
  EXPECT_TRUE(run.PerUserFile("backend.log").starts_with("=== Backend Starting ===\n")) << run.PerUserFile("backend.log");
  struct stat st{};
  ASSERT_EQ(::stat(run.PerUser().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so the per-user folder must be readable, writable
  // and enterable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Stop sends SIGTERM, waits and requires exit code 0, and shows stderr when it differs.
  ASSERT_EQ(run.Stop(), 0) << run.Stderr();
  // The shell must have ended its backend before it exited itself.
  EXPECT_FALSE(Alive(backend));
  auto lines = LinesStarting(run.Stdout(), kShellPrefixes);
  // The whole run, from the startup checks to the SIGTERM-driven exit: the exit request, the kill
  // by PID, the backend's own exit code 0, then the final exit line.
  ExpectInOrder(run.Stdout(),
                {"[Shell] Resource directory: \"" + prog + "\"\n", "[Shell] Data directory exists: true\n",
                 "[Shell] Config file exists: true\n", "[Shell] Killing any existing marvetide processes...\n",
                 "[Shell] Attempting to start marvetide backend...\n", "[Backend] App directory: ",
                 "[Backend] Resource directory: ", "[Shell] Copying config.yaml to app directory\n",
                 "[Backend] Checking for backend at: ", "[Backend] Found backend at: ",
                 "[Backend] Backend executable found!\n", "[Shell] Waiting 3 seconds for backend to initialize...\n",
                 "[Shell] Setup complete\n", "[Shell] Exit requested, killing backend...\n",
                 "[Shell] Killing backend process PID: " + std::to_string(backend) + "\n",
                 "[Backend] Process exited with status: exit code: 0\n", "[Shell] Exiting, killing backend...\n"});
  // The spawn lines are checked in a separate pass because their place among the lines above is
  // not pinned.
  ExpectInOrder(run.Stdout(), {"[Backend] Spawning backend process: \"" + prog + "/marvetide\"\n",
                               "[Backend] Process spawned successfully, PID: "});
  // Nothing from the shell or the launcher may follow the exit message.
  EXPECT_EQ(lines.back(), "[Shell] Exiting, killing backend...");
  EXPECT_TRUE(run.PerUserFile("shell-debug.log").ends_with("Backend exited with status: exit code: 0\n"))
      << run.PerUserFile("shell-debug.log");
  // A clean stop leaves no backend.pid record behind, and the killed-shell case below relies on
  // one that is left over.
  EXPECT_FALSE(fs::exists(run.PerUser() / "backend.pid"));

  // Second start: nothing is copied again, the logs hold what the Part says.
  const std::string firstBackendLog = run.PerUserFile("backend.log");
  // A changed packaged config shows whether the second start copies again: the program folder's
  // config.yaml must still equal the source.
  testsupport::WriteFile(run.program / "_up_/config.yaml", "server:\n  port: 4300\n");
  struct stat dbBefore{};
  // data.db now exists in the per-user folder from the first run, and comparing its inode
  // afterwards means a replaced file fails even with the same content.
  ASSERT_EQ(::stat((run.PerUser() / "data.db").c_str(), &dbBefore), 0);
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout();
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout();
  pid_t second = run.BackendPid();
  // Growth of more than 30 bytes past the first run's log, more than the banner alone, shows the
  // second backend has started writing.
  ASSERT_TRUE(WaitUntil([&] { return run.PerUserFile("backend.log").size() > firstBackendLog.size() + 30; }, 60s));
  ASSERT_EQ(run.Stop(), 0);
  // No "Copying" line means neither the config nor the database was copied this time.
  EXPECT_FALSE(Contains(run.ProgramFile("startup-debug.log"), "Copying")) << run.ProgramFile("startup-debug.log");
  EXPECT_TRUE(run.ProgramFile("startup-debug.log")
                  .ends_with("App DB: \"" + run.PerUser().string() + "/data.db\" exists: true\n"
                             "Using packaged reference-only data.db (no user tables populated) when app DB is missing\n"));
  EXPECT_EQ(run.ProgramFile("config.yaml"), ReadFile(testsupport::SourceDir() / "desktop/config.yaml"));
  struct stat dbAfter{};
  ASSERT_EQ(::stat((run.PerUser() / "data.db").c_str(), &dbAfter), 0);
  // The same inode means the database file was left in place.
  EXPECT_EQ(dbAfter.st_ino, dbBefore.st_ino);
  std::string backendLog = run.PerUserFile("backend.log");
  EXPECT_TRUE(backendLog.starts_with(firstBackendLog));
  // The first run's log is kept whole, and the second banner is appended after it.
  EXPECT_TRUE(Contains(backendLog.substr(firstBackendLog.size()), "=== Backend Starting ==="));
  std::string shellLog = run.PerUserFile("shell-debug.log");
  // shell-debug.log is rewritten on each start rather than appended to: its header sits at offset
  // 0 and nowhere after.
  EXPECT_EQ(shellLog.find("[Shell Backend Startup Log]"), 0u);
  EXPECT_EQ(shellLog.find("[Shell Backend Startup Log]", 1), std::string::npos);
  EXPECT_TRUE(Contains(shellLog, "✓ Backend spawned with PID: " + std::to_string(second)));
}

// A packaged reference database is copied once, and clean-reference.db wins
// over a data.db packaged beside it.
TEST(Shell, ThePackagedReferenceDatabaseIsCopiedWhereMissing) {
  Xvfb x;
  ShellRun run;
  // Off port 4242, this case can run beside the others.
  run.UseAnyFreePort();
  // Each database gets one marker row naming it, so the copy can later be identified by its
  // content.
  auto makeDb = [](const fs::path& path, const std::string& name) {
    testsupport::ChildProcess sqlite("/usr/bin/sqlite3",
                                     {path.string(), "CREATE TABLE fixture_marker(name TEXT); INSERT INTO fixture_marker VALUES('" + name + "');"},
                                     fs::temp_directory_path());
    return sqlite.Wait(60s) == 0;
  };
  ASSERT_TRUE(makeDb(run.program / "_up_/clean-reference.db", "clean"));
  // Both candidates exist in _up_, and the log below must show clean-reference.db chosen as the
  // resource database.
  ASSERT_TRUE(makeDb(run.program / "_up_/data.db", "plain"));
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout();
  ASSERT_TRUE(WaitUntil([&] { return PortFromFile(run.PerUser()) != 0; }, 120s)) << run.PerUserFile("backend.log");
  ASSERT_EQ(run.Stop(), 0);
  const std::string prog = run.program.path().string();
  ExpectInOrder(run.ProgramFile("startup-debug.log"),
                {"Resource DB: \"" + prog + "/_up_/clean-reference.db\" exists: true\n",
                 "App DB: \"" + run.PerUser().string() + "/data.db\" exists: false\n",
                 "Copying clean-reference.db (reference-only) to app data/data.db...\nReference DB copied OK\n"});
  EXPECT_TRUE(Contains(run.Stdout(), "[Shell] Copying clean reference DB to app data directory\n"));
  // Reading the marker from the per-user data.db proves which file was copied: "clean", not
  // "plain".
  testsupport::ChildProcess query("/usr/bin/sqlite3", {(run.PerUser() / "data.db").string(), "SELECT name FROM fixture_marker"},
                                  fs::temp_directory_path());
  ASSERT_EQ(query.Wait(60s), 0);
  EXPECT_EQ(query.Stdout(), "clean\n");
}

TEST(Shell, WithPort4242TakenTheBackendMovesAndThePageFollowsThePortFile) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(4242);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // SO_REUSEADDR lets the bind succeed even when an earlier run left the port in TIME_WAIT. held
  // only feeds the failure message, since the port counts as taken either way.
  bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(holder, 1) == 0;
  // closeHolder is declared before x and run, so it is destroyed after them and the port stays
  // held until the shell and the display have ended.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeHolder{holder};
  // Another program on this machine may hold the port already; either way it is taken.

  Xvfb x;
  ShellRun run;
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout();
  int port = 0;
  // The assignment inside the lambda keeps the port that was read.
  ASSERT_TRUE(WaitUntil([&] { return (port = PortFromFile(run.PerUser())) != 0; }, 120s)) << run.PerUserFile("backend.log");
  // The packaged config names 4242, so any other port in port.json shows that the backend moved.
  EXPECT_NE(port, 4242) << "held by the test: " << held;
  // The page read the port file through the shell, called that port, and the
  // backend's Origin boundary let velnora://localhost in.
  bool asked = WaitUntil(
      [&] {
        // Only the [HTTP] lines of backend.log are scanned, and a providers request answered with
        // 200 shows the page reached the moved port.
        for (const auto& line : LinesStarting(run.PerUserFile("backend.log"), {"[HTTP]"})) {
          if (Contains(line, "\"/api/models/providers\"") && Contains(line, "| 200 |")) return true;
        }
        return false;
      },
      120s);
  std::string window = WindowId(x.display());
  // The screenshot is optional here: without a mapped window the case still judges by the log.
  if (!window.empty()) screenshot(x.display(), window, "shell-port-4243.png");
  ASSERT_EQ(run.Stop(), 0);
  // asked is checked after the stop, so a failure prints the backend log as it stood at the end.
  EXPECT_TRUE(asked) << run.PerUserFile("backend.log");
}

TEST(Shell, WithoutABackendTheWindowStillOpensAndNothingIsKilled) {
  Xvfb x;
  // kNone links no marvetide anywhere in the program folder.
  ShellRun run(ShellRun::Backend::kNone);
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout();
  std::string window;
  ASSERT_TRUE(WaitUntil([&] { return !(window = WindowId(x.display())).empty(); }, 60s));
  ASSERT_EQ(run.Stop(), 0);

  const std::string prog = run.program.path().string();
  const std::string triple = "marvetide-x86_64-unknown-linux-gnu";
  std::string checks, numbered;
  // Each candidate is checked twice, in this order: the triple name, plain marvetide, then
  // binaries/marvetide, six checks in all.
  const std::string candidates[] = {prog + "/" + triple, prog + "/" + triple, prog + "/marvetide",
                                    prog + "/marvetide", prog + "/binaries/marvetide", prog + "/binaries/marvetide"};
  for (size_t i = 0; i < 6; ++i) {
    checks += "Checking: \"" + candidates[i] + "\" - exists: false\n";
    numbered += "  " + std::to_string(i + 1) + ". \"" + candidates[i] + "\"\n";
  }
  std::string log = run.PerUserFile("shell-debug.log");
  // The comparison starts at the first Checking line, skipping the header and directory lines, and
  // must run to the very end of the log.
  auto body = log.find("Checking: ");
  ASSERT_NE(body, std::string::npos) << log;
  EXPECT_EQ(log.substr(body),
            checks + "✗ Backend executable NOT FOUND in any location\nChecked paths:\n" + numbered);
  EXPECT_TRUE(Contains(run.Stderr(), "[Backend] Backend executable not found in any expected location\n"));
  // Without a backend both exit messages are still printed, but there is no PID to kill, so the
  // "Killing backend process" line never appears.
  EXPECT_TRUE(run.Stdout().ends_with("[Shell] Exit requested, killing backend...\n[Shell] Exiting, killing backend...\n"))
      << run.Stdout();
  EXPECT_FALSE(Contains(run.Stdout(), "Killing backend process"));
}

TEST(Shell, ABackendOnlyUnderBinariesIsFoundAfterThePlainNames) {
  Xvfb x;
  ShellRun run(ShellRun::Backend::kBinariesOnly);
  // Its working folder is binaries/, where the packaged config is not copied.
  testsupport::WriteFile(run.program / "binaries/config.yaml", "server:\n  port: 0\n");
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout() << run.Stderr();
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete"));
  ASSERT_EQ(run.Stop(), 0);
  // The resource folder is the program folder here, so the program folder's
  // binaries/ candidate (the fifth) finds it and the sixth is never tested.
  auto checks = LinesStarting(run.PerUserFile("shell-debug.log"), {"Checking: "});
  ASSERT_EQ(checks.size(), 5u) << run.PerUserFile("shell-debug.log");
  // The first four are the two triple-name checks and the two plain-name checks, all of them
  // misses.
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(checks[i].ends_with(" - exists: false")) << checks[i];
  EXPECT_EQ(checks[4], "Checking: \"" + run.program.path().string() + "/binaries/marvetide\" - exists: true");
  EXPECT_TRUE(Contains(run.PerUserFile("shell-debug.log"),
                       "Working directory: \"" + run.program.path().string() + "/binaries\"\n"));
}

// A killed shell cannot stop its backend, which then ends by itself. A backend
// left over anyway (from a shell that could not arrange that) is ended at the
// next start when the record names it; one started by hand is left alone.
TEST(Shell, AfterTheShellWasKilledTheNextStartEndsOnlyTheBackendItRecorded) {
  Xvfb x;
  ShellRun run;
  run.UseAnyFreePort();
  // A marvetide the user started by hand, from the same executable.
  testsupport::TempDir handWork, handData;
  // This backend shares the executable with the shell's backend but has its own folders, and it
  // must survive the next start's cleanup.
  auto byHand = StartByHand(run.program / "marvetide", handWork, handData);
  ASSERT_TRUE(Serving(*byHand)) << byHand->Stderr();

  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout();
  pid_t first = run.BackendPid();
  ASSERT_TRUE(WaitUntil([&] { return PortFromFile(run.PerUser()) != 0; }, 120s));
  // SIGKILL gives the shell no chance to stop its backend or remove backend.pid, and Stop still
  // reaps it.
  run.Stop(SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return !Alive(first); }, 120s)) << "the backend outlived its killed shell";
  // The record stays because the killed shell never reached its clean exit.
  ASSERT_TRUE(fs::exists(run.PerUser() / "backend.pid"));

  // The record now names a left-over backend of the same executable.
  testsupport::TempDir leftWork, leftData;
  auto leftOver = StartByHand(run.program / "marvetide", leftWork, leftData);
  ASSERT_TRUE(Serving(*leftOver)) << leftOver->Stderr();
  // The record is the pid and the canonical executable path, one per line, rewritten so that it
  // names leftOver rather than the backend that already ended.
  testsupport::WriteFile(run.PerUser() / "backend.pid", std::to_string(leftOver->pid()) + "\n" +
                                                            fs::canonical(run.program / "marvetide").string() + "\n");

  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Attempting to start marvetide backend...")) << run.Stdout();
  // By the time the shell announces its start attempt, the recorded process must already be gone.
  EXPECT_FALSE(Alive(leftOver->pid()));
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process spawned successfully")) << run.Stdout();
  EXPECT_NE(run.BackendPid(), first);
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete"));
  ASSERT_EQ(run.Stop(), 0);
  // The hand-started backend was never in the record, so it still runs, and it must then end on
  // SIGTERM with code 0.
  EXPECT_TRUE(Alive(byHand->pid()));
  byHand->Signal(SIGTERM);
  EXPECT_EQ(byHand->Wait(60s), 0);
}

TEST(Shell, ABackendEndedFromOutsideIsNotedAndNotKilledAgain) {
  Xvfb x;
  ShellRun run;
  run.UseAnyFreePort();
  run.Start(x.display());
  ASSERT_TRUE(run.WaitForStdout("[Shell] Setup complete")) << run.Stdout();
  pid_t backend = run.BackendPid();
  ASSERT_GT(backend, 0);
  ::kill(backend, SIGKILL);
  // "signal: 9" is the form ExitStatusText gives for a process killed by a signal.
  ASSERT_TRUE(run.WaitForStdout("[Backend] Process exited with status: signal: 9\n", 60s)) << run.Stdout();
  ASSERT_EQ(run.Stop(), 0);
  EXPECT_TRUE(run.PerUserFile("shell-debug.log").ends_with("Backend exited with status: signal: 9\n"));
  EXPECT_TRUE(run.Stdout().ends_with("[Shell] Exit requested, killing backend...\n[Shell] Exiting, killing backend...\n"))
      << run.Stdout();
  // With its backend already gone, the shell's exit sends no further kill.
  EXPECT_FALSE(Contains(run.Stdout(), "Killing backend process"));
}

// Also the harness's own check: a velnora that ended by itself is reaped once,
// and stopping it afterwards sends nothing (its id may belong to another
// process by then) and gives the same status.
TEST(Shell, WithoutADisplayTheProgramEndsWithCode101) {
  ShellRun run;
  // An empty DISPLAY, with WAYLAND_DISPLAY also empty in Start, leaves the shell no display to
  // open.
  run.Start("");
  // The process is expected to end on its own with 101 after failing to build its application,
  // before any [Shell] line.
  EXPECT_EQ(run.WaitForExit(120s), 101);
  EXPECT_TRUE(Contains(run.Stderr(), "error while building shell application")) << run.Stderr();
  EXPECT_FALSE(Contains(run.Stdout(), "[Shell]"));
  // Pid is 0 because WaitForExit released the process after reaping it.
  EXPECT_EQ(run.Pid(), 0);
  // Stop on a reaped run sends no signal and returns the stored status.
  EXPECT_EQ(run.Stop(), 101);
}

}  // namespace
