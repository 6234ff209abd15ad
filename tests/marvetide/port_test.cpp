#include "port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Holds a loopback port busy for the life of the object.
class BusyPort {
 public:
  explicit BusyPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 1) == 0;
  }
  ~BusyPort() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

// A base port with ten free ports above it. It is drawn below the system's
// ephemeral range, so that the outgoing connections and port-0 listeners of
// tests running beside this one never land in it.
int freeBase() {
  static std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    int p = std::uniform_int_distribution<int>(20000, 30000)(rng);
    bool all = true;
    for (int i = 0; i < 10 && all; ++i) all = startup::isPortAvailable("127.0.0.1", p + i);
    if (all) return p;
  }
  return 0;
}

TEST(Port, FreePortIsUsedAsIs) {
  int base = freeBase();
  ASSERT_GT(base, 0);
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", base), base);
}

TEST(Port, BusyPortMovesToTheNextFree) {
  int base = freeBase();
  ASSERT_GT(base, 0);
  BusyPort a(base), b(base + 1);
  ASSERT_TRUE(a.held() && b.held());
  EXPECT_FALSE(startup::isPortAvailable("127.0.0.1", base));
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", base), base + 2);
}

TEST(Port, AllTenBusyGivesTheConfiguredPort) {
  int base = freeBase();
  ASSERT_GT(base, 0);
  std::vector<std::unique_ptr<BusyPort>> held;
  for (int i = 0; i < 10; ++i) {
    held.push_back(std::make_unique<BusyPort>(base + i));
    ASSERT_TRUE(held.back()->held());
  }
  EXPECT_EQ(startup::findAvailablePort("127.0.0.1", base), base);
}

TEST(Port, ZeroResolvesToARealPort) {
  int p = startup::findAvailablePort("127.0.0.1", 0);
  EXPECT_GT(p, 0);
  EXPECT_TRUE(startup::isPortAvailable("127.0.0.1", p));
}

TEST(Port, EmptyHostMeansLoopback) {
  EXPECT_EQ(startup::listenHost(""), "127.0.0.1");
  EXPECT_EQ(startup::listenHost("0.0.0.0"), "0.0.0.0");
}

TEST(PortFile, ExactFormatInThePerUserFolder) {
  TempDir dir;
  ScopedEnv env("LOCALAPPDATA", dir.path().string());
  startup::savePortConfig(8081);
  auto path = dir / "velnora" / "port.json";
  std::string text = testsupport::ReadFile(path);
  EXPECT_TRUE(RE2::FullMatch(text, R"re(\{\n  "host": "127\.0\.0\.1",\n  "port": 8081,\n  "timestamp": ")re"
                                   R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\n\})re"))
      << text;
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(PortFile, WithoutLocalAppDataUsesTheXdgDataFolder) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  startup::savePortConfig(9000);
  EXPECT_TRUE(std::filesystem::exists(dir / ".local/share/velnora/port.json"));
}

}  // namespace
