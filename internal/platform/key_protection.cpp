#include "platform/key_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// "VLKP" then a format version byte; the protected bytes follow unchanged.
constexpr std::string_view kMagic = "VLKP";
constexpr char kVersion = 1;

// "open /path: no such file or directory", the lower-case form the rest of the system prints.
Error sysError(std::string_view op, const std::filesystem::path& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  Error e(fmt::format("{} {}: {}", op, path.string(), reason));
  if (err == ENOENT) return Error(e.message(), std::string(code::kNotFound));
  return e;
}

}  // namespace

Result<std::string> ProtectForCurrentUser(std::string_view data) {
  if (data.empty()) return Fail("protect: empty data");
  std::string blob;
  blob.reserve(kMagic.size() + 1 + data.size());
  blob.append(kMagic);
  blob.push_back(kVersion);
  blob.append(data);
  return blob;
}

Result<std::string> UnprotectForCurrentUser(std::string_view blob) {
  if (blob.size() <= kMagic.size() + 1 || !blob.starts_with(kMagic)) {
    return Fail("unprotect: not a protected key blob");
  }
  if (blob[kMagic.size()] != kVersion) {
    return Fail("unprotect: unsupported blob version {}", static_cast<int>(static_cast<unsigned char>(blob[kMagic.size()])));
  }
  return std::string(blob.substr(kMagic.size() + 1));
}

Result<void> CreateUserOnlyDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(sysError("mkdir", partial, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Result<std::string> ReadUserOnlyFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("refusing key file {}: not a regular file", path.string());
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return Fail("refusing key file {}: owned by another user", path.string());
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    return Fail("refusing key file {}: readable by group or others (mode {:04o})", path.string(),
                static_cast<unsigned>(st.st_mode & 07777));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(sysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteUserOnlyFile(const std::filesystem::path& path, std::string_view data) {
  if (path.has_parent_path()) {
    if (auto r = CreateUserOnlyDirs(path.parent_path()); !r) return r;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  // An existing file keeps its old mode on open; narrow it before any byte lands.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("chmod", path, err));
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(sysError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("sync", path, err));
  }
  if (::close(fd) != 0) return std::unexpected(sysError("close", path, errno));
  return {};
}

}  // namespace platform
