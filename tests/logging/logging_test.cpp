/*
 * Tests the logging module: whether LOG_LEVEL turns on debug mode, the line format and file
 * locations that Init sets up under the current directory, escaping of interpolated values,
 * owner-only file modes, the fall-back to standard error, and List formatting. Init re-points
 * process-wide loggers, so each test that calls it runs inside EXPECT_EXIT. The child changes
 * directory, logs and exits with 0, and the parent process then reads the files that the child
 * left in the temporary directory.
 */
#include "logging/logging.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(Logging, DebugModeReadsLogLevel) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  // The cases show that the value is trimmed and compared without regard to case: " Debug " and
  // "DEBUG" both count, while "trace", an empty value and an unset variable (std::nullopt, printed
  // as <unset>) do not.
  for (const auto& c : std::vector<Case>{{" Debug ", true}, {"DEBUG", true}, {"trace", false}, {"", false},
                                         {std::nullopt, false}}) {
    ScopedEnv env("LOG_LEVEL", c.value);
    EXPECT_EQ(logging::DebugMode(), c.want) << c.value.value_or("<unset>");
  }
}

// Init re-points process-wide loggers, so each case runs in a child process.
TEST(Logging, InfoLineFormatInServerLog) {
  TempDir dir;
  // The empty stderr pattern accepts any output; the explicit std::exit(0) is required because
  // EXPECT_EXIT fails if its statement returns normally.
  EXPECT_EXIT(
      {
        ScopedCwd cwd(dir.path());
        ScopedEnv env("LOG_LEVEL", std::nullopt);
        logging::Init();
        logging::InfoLogger.Printf("hello {}", 42);
        logging::DebugLogger.Printf("hidden");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = ReadFile(dir / "logs/server.log");
  // PartialMatch is used because the file also holds Init's own start-up line. An info line is the
  // level, a timestamp to the second, the source file's base name and line, then the message.
  EXPECT_TRUE(RE2::PartialMatch(log, R"(INFO: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d logging_test\.cpp:\d+: hello 42\n)")) << log;
  EXPECT_NE(log.find("Model selection logger initialized successfully (debug=false)"), std::string::npos);
  // With LOG_LEVEL unset, DebugLogger writes nothing and Init creates no model-selection file.
  EXPECT_EQ(log.find("hidden"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "logs/model_selection_debug.log"));
}

TEST(Logging, ValuesCannotSplitALine) {
  TempDir dir;
  EXPECT_EXIT(
      {
        ScopedCwd cwd(dir.path());
        ScopedEnv env("LOG_LEVEL", std::nullopt);
        logging::Init();
        logging::InfoLogger.Printf("user {} signed in", "eve\nINFO: forged\r\nline");
        logging::InfoLogger.Printf("ends with a newline\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = ReadFile(dir / "logs/server.log");
  // The newline and carriage return inside the value appear as the two-character escapes \n and
  // \r\n, so "INFO: forged" stays on the same line as the user message.
  EXPECT_NE(log.find(R"(user eve\nINFO: forged\r\nline signed in)" "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nINFO: forged"), std::string::npos) << log;
  // A newline at the end of the format string itself is kept as a real newline and is not escaped.
  EXPECT_NE(log.find("ends with a newline\n"), std::string::npos);
  EXPECT_EQ(log.find("ends with a newline\\n"), std::string::npos);
}

TEST(Logging, DebugModeOpensModelSelectionLog) {
  TempDir dir;
  EXPECT_EXIT(
      {
        ScopedCwd cwd(dir.path());
        ScopedEnv env("LOG_LEVEL", "debug");
        logging::Init();
        logging::DebugLogger.Printf("shown");
        logging::ModelSelectionLogger.Printf("step=1");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadFile(dir / "logs/server.log").find("DEBUG: "), std::string::npos);
  std::string sel = ReadFile(dir / "logs/model_selection_debug.log");
  // FullMatch proves the selection file holds only this one line, so Init writes nothing of its
  // own there. Its lines use the [MODEL-SELECT] prefix, a microsecond timestamp and no source
  // location.
  EXPECT_TRUE(RE2::FullMatch(sel, R"(\[MODEL-SELECT\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} step=1\n)")) << sel;
}

// The logs quote request bodies: whatever the umask, and whatever mode an
// earlier version left on an existing log, only the service's user reads them.
TEST(Logging, LogFilesAreReadableByTheOwnerOnly) {
  // The second pass pre-creates both logs with mode 0644 and some content, so Init must also
  // narrow the modes of files that already exist.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing 0644 logs" : "new logs");
    TempDir dir;
    if (existing) {
      std::filesystem::create_directories(dir / "logs");
      for (const char* name : {"logs/server.log", "logs/model_selection_debug.log"}) {
        std::ofstream(dir / name) << "old\n";
        std::filesystem::permissions(dir / name, std::filesystem::perms(0644));
      }
    }
    // The child sets umask 0, so an exact 0600 result cannot come from the umask and has to be set
    // by Init itself.
    EXPECT_EXIT(
        {
          ScopedCwd cwd(dir.path());
          ScopedEnv env("LOG_LEVEL", "debug");
          ::umask(0);
          logging::Init();
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    for (const char* name : {"logs/server.log", "logs/model_selection_debug.log"}) {
      auto mode = std::filesystem::status(dir / name).permissions();
      EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
    }
  }
}

TEST(Logging, UnopenableLogFolderFallsBackToConsole) {
  TempDir dir;
  // A regular file named "logs" makes the log folder impossible to create.
  testsupport::WriteFile(dir / "logs", "a file, not a folder");
  // The pattern is matched against the child's standard error: the error line keeps the same
  // format as in the file.
  EXPECT_EXIT(
      {
        ScopedCwd cwd(dir.path());
        logging::Init();
        logging::ErrorLogger.Printf("to stderr");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "ERROR: [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} logging_test\\.cpp:[0-9]+: to stderr");
}

TEST(Logging, ListPrintsLikeTheFormats) {
  // An empty list gives "[]", and items are separated by single spaces inside the brackets.
  EXPECT_EQ(logging::List({}), "[]");
  EXPECT_EQ(logging::List({"openai", "groq"}), "[openai groq]");
}

}  // namespace
