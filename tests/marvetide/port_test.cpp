/*
 * Unit tests for the start-up's port helpers: picking a listen port, mapping a configured host to
 * a listen address and a console address, and writing port.json. BusyRange holds a run of ports
 * from base(), and the tests call Release with offsets from base() to choose which ports the scan
 * finds free. ScopedEnv points the port file's folder into a temporary directory.
 */
#include "port.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "busy_ports.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using marvetidetest::BusyRange;

TEST(Port, FreePortIsUsedAsIs) {
  BusyRange range;
  ASSERT_GT(range.base(), 0);
  // Releasing offset 0 makes the configured port itself free, so it comes back unchanged.
  range.Release(0);
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", range.base()), range.base());
}

TEST(Port, BusyPortMovesToTheNextFree) {
  BusyRange range;
  ASSERT_GT(range.base(), 0);
  // Offsets 0 and 1 stay held while 2 to 9 are released, so a scan from base() must skip two busy
  // ports and land on base() + 2.
  for (int i = 2; i < 10; ++i) range.Release(i);
  EXPECT_FALSE(startup::isPortAvailable("127.0.0.1", range.base()));
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", range.base()), range.base() + 2);
}

TEST(Port, AllTenBusyGivesTheConfiguredPort) {
  BusyRange range;
  ASSERT_GT(range.base(), 0);
  // With nothing released, the search does not fail but falls back to the configured port.
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", range.base()), range.base());
}

TEST(Port, ZeroResolvesToARealPort) {
  // Port 0 must come back as a concrete port that is free, never as 0.
  int p = startup::findAvailablePort("127.0.0.1", 0);
  EXPECT_GT(p, 0);
  EXPECT_TRUE(startup::isPortAvailable("127.0.0.1", p));
}

TEST(Port, EmptyHostMeansLoopback) {
  EXPECT_EQ(startup::listenHost(""), "127.0.0.1");
  EXPECT_EQ(startup::listenHost("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(startup::listenHost("localhost"), "127.0.0.1");
}

TEST(Port, ConsoleHostIsAnAddressThatAnswers) {
  EXPECT_EQ(startup::consoleHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(startup::consoleHost("0.0.0.0"), "127.0.0.1");
  EXPECT_EQ(startup::consoleHost("::"), "::1");
  EXPECT_EQ(startup::consoleHost("192.168.7.9"), "192.168.7.9");
}

TEST(PortFile, ExactFormatInThePerUserFolder) {
  TempDir dir;
  ScopedEnv env("LOCALAPPDATA", dir.path().string());
  startup::savePortConfig("127.0.0.1", 8081);
  auto path = dir / "velnora" / "port.json";
  std::string text = testsupport::ReadFile(path);
  // The pattern pins the two-space indentation and key order, and it requires an ISO 8601
  // timestamp ending in Z or a numeric offset.
  EXPECT_TRUE(RE2::FullMatch(text, R"re(\{\n  "host": "127\.0\.0\.1",\n  "port": 8081,\n  "timestamp": ")re"
                                   R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\n\})re"))
      << text;
  auto perms = std::filesystem::status(path).permissions();
  // Masking with perms::all drops special bits, so the file mode must be exactly 0644.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(PortFile, WithoutLocalAppDataUsesTheXdgDataFolder) {
  TempDir dir;
  // With LOCALAPPDATA and XDG_DATA_HOME both unset, HOME is the only source left, so the folder
  // must be $HOME/.local/share/velnora.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  startup::savePortConfig("127.0.0.1", 9000);
  EXPECT_TRUE(std::filesystem::exists(dir / ".local/share/velnora/port.json"));
}

}  // namespace
