// A stand-in backend for the shell tests: prints the descriptors it was
// started with ("Open descriptors: 0 1 2"), one line per extra descriptor with
// what it refers to, then waits to be ended. With STAND_IN_IGNORES_SIGTERM set
// it ignores SIGTERM, as a backend that hangs in its shut-down would.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  if (std::getenv("STAND_IN_IGNORES_SIGTERM")) ::signal(SIGTERM, SIG_IGN);
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  std::string line = "Open descriptors:";
  for (int fd : fds) line += " " + std::to_string(fd);
  std::printf("%s\n", line.c_str());
  for (int fd : fds) {
    if (fd <= 2) continue;
    char target[512] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    std::printf("descriptor %d: %s\n", fd, n > 0 ? target : "?");
  }
  std::fflush(stdout);
  for (;;) ::pause();
}
