#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace {

TEST(ReadWholeFile, ReadsEveryByteOrSaysWhyNot) {
  testsupport::TempDir dir;
  const std::string bytes("a\0b\r\n\xFF", 6);
  testsupport::WriteFile(dir / "f.bin", bytes);
  EXPECT_EQ(platform::ReadWholeFile(dir / "f.bin").value(), bytes);

  testsupport::WriteFile(dir / "empty", "");
  EXPECT_EQ(platform::ReadWholeFile(dir / "empty").value(), "");

  auto missing = platform::ReadWholeFile(dir / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "absent.json").string() + ": No such file or directory");

  // A folder opens but cannot be read: it is not an empty file.
  auto folder = platform::ReadWholeFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir.path().string() + ": Is a directory");
}

}  // namespace
