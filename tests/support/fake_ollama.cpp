#include "support/fake_ollama.h"

#include <algorithm>
#include <sstream>

#include "support/script.h"

namespace testsupport {

const char* const FakeOllama::kListTable =
    "NAME                       ID              SIZE      MODIFIED     \n"
    "qwen2.5:7b                 845dbda0ea48    4.7 GB    3 weeks ago     \n"
    "llama3:latest              365c0bd3c000    4.7 GB    2 months ago    \n"
    "nomic-embed-text:latest    0a109f422b47    274 MB    5 days ago      \n"
    "deepseek-r1:671b           739e1b229ad7    404 GB    About an hour ago\n";

const char* const FakeOllama::kPsTable =
    "NAME         ID              SIZE      PROCESSOR    UNTIL              \n"
    "llama3:8b    365c0bd3c000    6.7 GB    100% GPU     4 minutes from now    \n";

const char* const FakeOllama::kShowText =
    "  Model\n"
    "    architecture        qwen2     \n"
    "    parameters          7.6B      \n"
    "    context length      32768     \n"
    "    embedding length    3584      \n"
    "    quantization        Q4_K_M    \n"
    "\n"
    "  Capabilities\n"
    "    completion    \n"
    "    tools         \n"
    "\n"
    "  License\n"
    "    Apache License               \n"
    "    Version 2.0, January 2004    \n";

FakeOllama::FakeOllama() : path_("PATH", PathWithFirst(dir_.path())) {
  // Arguments are recorded one per line; the canned texts are printed with cat
  // so that no output passes through the shell's own parsing.
  WriteScript(dir_.path(), "ollama",
              "d=$(dirname \"$0\")\n"
              "cmd=$1\n"
              ": > \"$d/$cmd.args\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/$cmd.args\"; done\n"
              "echo + >> \"$d/runs\"\n"
              "trap 'echo - >> \"$d/runs\"' EXIT\n"
              "while [ -f \"$d/$cmd.hold\" ]; do sleep 0.02; done\n"
              "if [ -f \"$d/$cmd.hang\" ]; then echo \"pulling manifest\"; sleep 1000; fi\n"
              "[ -f \"$d/$cmd.out\" ] && cat \"$d/$cmd.out\"\n"
              "[ -f \"$d/$cmd.err\" ] && cat \"$d/$cmd.err\" >&2\n"
              "if [ -f \"$d/$cmd.rc\" ]; then exit \"$(cat \"$d/$cmd.rc\")\"; fi\n"
              "exit 0\n");
  SetOutput("list", kListTable);
  SetOutput("ps", kPsTable);
  SetOutput("show", kShowText);
}

void FakeOllama::SetOutput(const std::string& command, const std::string& stdout_text, int exit_code,
                           const std::string& stderr_text) {
  WriteFile(dir_ / (command + ".out"), stdout_text);
  WriteFile(dir_ / (command + ".err"), stderr_text);
  WriteFile(dir_ / (command + ".rc"), std::to_string(exit_code));
  std::filesystem::remove(dir_ / (command + ".hang"));
}

void FakeOllama::Hang(const std::string& command) { WriteFile(dir_ / (command + ".hang"), ""); }

void FakeOllama::Hold(const std::string& command) { WriteFile(dir_ / (command + ".hold"), ""); }

void FakeOllama::Release(const std::string& command) { std::filesystem::remove(dir_ / (command + ".hold")); }

int FakeOllama::Runs() const {
  std::string journal = ReadFile(dir_ / "runs");
  return static_cast<int>(std::count(journal.begin(), journal.end(), '+'));
}

int FakeOllama::MostAtOnce() const {
  int now = 0, most = 0;
  for (char ch : ReadFile(dir_ / "runs")) {
    if (ch == '+') most = std::max(most, ++now);
    if (ch == '-') --now;
  }
  return most;
}

std::vector<std::string> FakeOllama::LastArgs(const std::string& command) const {
  std::vector<std::string> args;
  std::istringstream in(ReadFile(dir_ / (command + ".args")));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

}  // namespace testsupport
