#include <gtest/gtest.h>

#include "spawn_backend.h"
#include "text_format.h"

namespace {

TEST(TextFormat, PathsPrintQuoted) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/opt/velnora", "\"/opt/velnora\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("\x01") + "\x7f", "\"\\u{1}\\u{7f}\""},
      {"✓ ü", "\"✓ ü\""},
  };
  for (const auto& c : cases) EXPECT_EQ(velnora::Quoted(c.in), c.out) << c.in;
  EXPECT_EQ(velnora::ErrnoText(2), "No such file or directory (os error 2)");
}

TEST(TextFormat, ExitStatusNamesTheCodeOrTheSignal) {
  EXPECT_EQ(velnora::ExitStatusText(CLD_EXITED, 0), "exit code: 0");
  EXPECT_EQ(velnora::ExitStatusText(CLD_EXITED, 1), "exit code: 1");
  // Killed and dumped statuses print alike, as a signal number.
  EXPECT_EQ(velnora::ExitStatusText(CLD_KILLED, 9), "signal: 9");
  EXPECT_EQ(velnora::ExitStatusText(CLD_DUMPED, 11), "signal: 11");
}

}  // namespace
