#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/key_protection.h"
#include "platform/paths.h"
#include "store/data_dir.h"
#include "store/model_validator.h"
#include "store/reader.h"
#include "store/schema.h"

namespace store {
namespace fs = std::filesystem;

namespace {

Error fileError(std::string_view op, const fs::path& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return platform::Errorf("{} {}: {}", op, path.string(), reason);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the legacy database into place. The bytes go to a temporary file in
// the destination folder, are synced, and only then renamed onto the
// destination, so an interrupted or failed copy never leaves a partial data.db
// that the next start would take for a real one.
Result<void> copyFile(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(fileError("open", src, errno));
  std::string tmpl = (dst.parent_path() / (dst.filename().string() + ".copy-XXXXXX")).string();
  int out = ::mkostemp(tmpl.data(), O_CLOEXEC);  // created with mode 0600
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(fileError("open", dst, err));
  }
  auto fail = [&](std::string_view op, const fs::path& p, int err) -> Result<void> {
    ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(tmpl.c_str());
    return std::unexpected(fileError(op, p, err));
  };
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read", src, errno);
    if (n == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(n))) return fail("write", dst, errno);
  }
  if (::fsync(out) != 0) return fail("sync", dst, errno);
  int rc = ::close(out);
  out = -1;
  if (rc != 0) return fail("close", dst, errno);
  if (::rename(tmpl.c_str(), dst.c_str()) != 0) return fail("rename", dst, errno);
  ::close(in);
  // Make the rename itself durable.
  if (int dir = ::open(dst.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool missing(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
}

bool present(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The folder holds sealed secrets and every prompt's history: a folder left
// readable by others (made by an older version or by hand) is narrowed.
void narrowDataDir(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  if (::chmod(dir.c_str(), 0700) != 0) {
    std::fputs(fmt::format("[WARN] Data folder {} is open to other users and could not be narrowed: {}\n", dir.string(),
                           std::strerror(errno))
                   .c_str(),
               stdout);
    return;
  }
  std::fputs(fmt::format("[WARN] Data folder {} was open to other users; narrowed to owner-only (0700)\n", dir.string())
                 .c_str(),
             stdout);
}

// Creates the database file owner-only before SQLite opens it, whatever the
// umask: SQLite gives its journal files the database file's mode, so they
// follow. An existing file is narrowed the same way.
Result<void> ownerOnlyFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fileError("open", path, errno));
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(fileError("chmod", path, err));
  return {};
}

}  // namespace

Store::Store(std::unique_ptr<Database> db, std::unique_ptr<ModelValidator> validator)
    : db_(std::move(db)), validator_(std::move(validator)) {}

Store::~Store() = default;

// The wrapper's Close waits for the connection, so a statement in flight ends
// first; every later lease fails with "sql: database is closed".
Result<void> Store::Close() { return db_->Close(); }

Result<std::unique_ptr<Database>> OpenDB(const std::string& path) { return Database::Open(path); }

Result<std::shared_ptr<Store>> NewStore() {
  const fs::path dir = DataDir();
  if (auto r = platform::CreateUserOnlyDirs(dir); !r) return std::unexpected(r.error());
  narrowDataDir(dir);
  const fs::path dbPath = dir / "data.db";

  // A database of the older installation is carried over once, and only when
  // both folders are distinct (LOCALAPPDATA holds the new one).
  if (platform::Getenv("LOCALAPPDATA")) {
    if (auto legacyDir = legacyDataDir()) {
      fs::path legacy = *legacyDir / "data.db";
      if (missing(dbPath) && present(legacy)) {
        if (auto r = copyFile(legacy, dbPath); !r) return std::unexpected(r.error());
      }
    }
  }

  if (auto r = ownerOnlyFile(dbPath); !r) return std::unexpected(r.error());
  auto db = OpenDB(dbPath.string());
  if (!db) return std::unexpected(db.error());
  // Every answered chat request commits three writes. With the default rollback
  // journal and full sync each commit waits for several fsyncs (about 65 ms per
  // request measured here, 13 ms in WAL with full sync); WAL with NORMAL sync
  // costs under 1 ms and never corrupts the file: a power loss can only undo
  // the commits since the last checkpoint, a crash of the process none.
  if (auto r = (*db)->UseWriteAheadLog(); !r) return std::unexpected(r.error());
  auto s = std::make_shared<Store>(std::move(*db), std::make_unique<ModelValidator>());

  if (auto r = migrate(s->DB()); !r) {
    (void)s->Close();
    return std::unexpected(r.error());
  }
  // The reading connection is opened now, while nothing holds the writing one
  // it learns the file from: a first read under load then waits for nobody.
  (void)AcquireReader(s->DB());

  if (auto r = s->Validator().LoadFromDB(s->DB()); !r) {
    std::fputs(fmt::format("[WARN] Failed to load model validator from database: {}\n", r.error().message()).c_str(),
               stdout);
  } else {
    auto stats = s->Validator().GetStats();
    std::fputs(fmt::format("[INFO] Loaded model validator from DB: {} providers, {} models\n",
                           stats["total_providers"], stats["total_models"])
                   .c_str(),
               stdout);
  }
  std::fflush(stdout);
  return s;
}

}  // namespace store
