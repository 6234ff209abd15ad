#pragma once
// Choosing the listening port and publishing it for the console.

#include <filesystem>
#include <string>

namespace startup {

// True when a TCP listener can be opened on host:port; it is closed again at once.
bool isPortAvailable(const std::string& host, int port);

// The configured port when free, else the first free one of the next nine (with
// the busy and found lines), else the configured port all the same.
// Port 0 is resolved to the port the system hands out, so that port.json names
// the port actually served.
int findAvailablePort(const std::string& host, int port);

// The host the service listens on: an empty host would expose the service on
// every interface, so it means loopback; "localhost" means the IPv4 loopback.
std::string listenHost(const std::string& configured);

// The address a local client reaches the listener on: the listening address,
// with a wildcard replaced by the loopback of its family.
std::string consoleHost(const std::string& listen_host);

// Where port.json goes: the per-user folder.
std::filesystem::path portFilePath();

// Writes port.json naming host and port; called once the listener holds the
// port, so the file never names a port that is not ours. Problems go to the log only.
void savePortConfig(const std::string& host, int port);

}  // namespace startup
