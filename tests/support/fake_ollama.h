#pragma once
// A stand-in for the ollama command-line tool: a script named "ollama" in a
// temporary folder put first on PATH for the fake's lifetime. Each command
// ("list", "ps", "show") prints what the test set, exits with the status it
// set, or hangs; the arguments of the last run of each command are recorded.

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

class FakeOllama {
 public:
  // Tables as the real tool prints them.
  static const char* const kListTable;
  static const char* const kPsTable;
  static const char* const kShowText;

  // Starts with the three tables above and exit status 0.
  FakeOllama();

  void SetOutput(const std::string& command, const std::string& stdout_text, int exit_code = 0,
                 const std::string& stderr_text = "");
  // The command prints a line, then sleeps far beyond any test's limit (in a grandchild process).
  void Hang(const std::string& command);
  // Runs of the command wait, once started, until Release.
  void Hold(const std::string& command);
  void Release(const std::string& command);
  // Runs of the tool started so far, and the most that were running at one moment.
  int Runs() const;
  int MostAtOnce() const;
  // The arguments of the last run of `command`, one per entry.
  std::vector<std::string> LastArgs(const std::string& command) const;

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace testsupport
