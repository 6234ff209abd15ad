#include "port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "platform/paths.h"
#include "platform/timeutil.h"

namespace startup {

namespace {

// Opens a listener on host:port and returns its socket, or -1.
int openListener(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

bool isPortAvailable(const std::string& host, int port) {
  int fd = openListener(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int findAvailablePort(const std::string& host, int port) {
  if (port == 0) {
    int fd = openListener(host, 0);
    if (fd < 0) return 0;
    int picked = boundPort(fd);
    ::close(fd);
    return picked;
  }
  if (isPortAvailable(host, port)) return port;
  logging::InfoLogger.Printf("Port {} is busy, trying alternatives...", port);
  std::printf("[Backend] Port %d is busy, trying alternatives...\n", port);
  for (int candidate = port + 1; candidate <= port + 9; ++candidate) {
    if (isPortAvailable(host, candidate)) {
      logging::InfoLogger.Printf("Found available port: {}", candidate);
      std::printf("[Backend] Found available port: %d\n", candidate);
      return candidate;
    }
  }
  logging::ErrorLogger.Printf("No available ports found between {} and {}", port, port + 9);
  return port;
}

std::string listenHost(const std::string& configured) {
  // "localhost" may resolve to ::1 first, while console clients try 127.0.0.1.
  if (configured.empty() || configured == "localhost") return "127.0.0.1";
  return configured;
}

std::string consoleHost(const std::string& listen_host) {
  if (listen_host == "0.0.0.0") return "127.0.0.1";
  if (listen_host == "::" || listen_host == "[::]") return "::1";
  return listen_host;
}

std::filesystem::path portFilePath() { return platform::PerUserDir() / "port.json"; }

void savePortConfig(const std::string& host, int port) {
  std::filesystem::path path = portFilePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);

  nlohmann::ordered_json doc;
  doc["host"] = host;
  doc["port"] = port;
  doc["timestamp"] = platform::FormatRFC3339Local(platform::Now());
  std::string text = doc.dump(2);

  std::FILE* f = std::fopen(path.c_str(), "w");
  bool ok = f != nullptr;
  if (ok) {
    ::fchmod(::fileno(f), 0644);
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fclose(f) == 0) && ok;
  }
  if (!ok) {
    logging::ErrorLogger.Printf("Failed to save port config to {}: {}", path.string(), std::strerror(errno));
    return;
  }
  logging::InfoLogger.Printf("Port configuration saved to {}", path.string());
}

}  // namespace startup
