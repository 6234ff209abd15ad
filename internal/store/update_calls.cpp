/*
 * Enforces a per-user daily quota of update calls by counting rows of user_update_calls made since
 * the current UTC midnight, and writes JSON copies of received update payloads into an owner-only
 * backup folder. todaysLimit does the counting and is run either on a pooled connection
 * (CheckUpdateRateLimit) or inside a transaction (ReserveUpdateCall), where the check and the
 * insert of the new call row happen together. ReleaseUpdateCall removes a reserved row by its id.
 * IncrementUpdateCalls and ResetUpdateCalls add or delete rows with no quota check.
 */
#include "store/update_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace store {

namespace {

using platform::Error;
using platform::FailWrap;

// Flooring to whole days of system_clock gives 00:00:00 UTC of the same day; a time of 14:30 UTC
// becomes that day's midnight.
std::chrono::sys_days utcDayStart(platform::SysTime t) { return std::chrono::floor<std::chrono::days>(t); }

// Blanks and path separators never reach the file name; nobody gets a nameless file.
std::string backupUserPart(std::string_view username) {
  // Trimming happens before the replacement, so outer blanks are dropped rather than turned into
  // underscores: " a/b c " becomes "a_b_c".
  std::string out(platform::TrimSpace(username));
  for (auto& ch : out) {
    if (ch == '/' || ch == '\\' || ch == ':' || ch == ' ') ch = '_';
  }
  return out.empty() ? "unknown_user" : out;
}

// Produces the form YYYYMMDDTHHMMSSZ at one-second resolution, so two backups of one user within
// the same second get the same file name and the later write truncates the earlier file.
std::string compactUTCStamp(platform::SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills the caller's tm rather than a shared static buffer, so concurrent callers do
  // not overwrite each other's result.
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Error errnoError(int err) { return Error(std::strerror(err)); }

Result<void> writeOwnerOnly(const std::filesystem::path& path, std::string_view data) {
  // O_NOFOLLOW makes the open fail when the final path component is a symbolic link; mode 0600
  // applies only when the file is created, while an existing file is truncated and keeps its mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errnoError(errno));
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at the offset reached until every
  // byte is written; EINTR retries without advancing.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(errnoError(err));
    }
    done += static_cast<size_t>(n);
  }
  // A failing close is reported because a write error can surface only at close.
  if (::close(fd) != 0) return std::unexpected(errnoError(errno));
  return {};
}

// called_at is compared as text against the RFC 3339 form of today's midnight. With three calls
// today the result is Allowed with Remaining 2; with seven, not Allowed with Remaining -2; ResetAt
// is always the next midnight.
Result<UpdateRateLimit> todaysLimit(Conn& c, std::string_view username) {
  auto day_start = utcDayStart(platform::Now());
  auto since = platform::FormatRFC3339UTC(platform::SysTime{day_start});
  auto st = c.Query("SELECT COUNT(*) FROM user_update_calls WHERE user_id = ? AND called_at >= ?", username, since);
  if (!st) return FailWrap(st.error(), "failed to check rate limit");
  auto row = st->Next();
  if (!row) return FailWrap(row.error(), "failed to check rate limit");
  // COUNT(*) returns one row; the zero covers a statement that yields none.
  int64_t count = *row ? st->Int(0) : 0;
  UpdateRateLimit out;
  out.Allowed = count < kDailyUpdateLimit;
  out.Remaining = kDailyUpdateLimit - count;
  out.ResetAt = platform::SysTime{day_start + std::chrono::days{1}};
  return out;
}

}  // namespace

Result<UpdateRateLimit> CheckUpdateRateLimit(Store& s, std::string_view username) {
  auto c = s.DB().Acquire();
  if (!c) return FailWrap(c.error(), "failed to check rate limit");
  return todaysLimit(*c, username);
}

Result<UpdateCallReservation> ReserveUpdateCall(Store& s, std::string_view username) {
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to check rate limit");
  UpdateCallReservation out;
  auto limit = todaysLimit(*tx, username);
  if (!limit) return std::unexpected(limit.error());
  out.Limit = *limit;
  // A used-up quota returns with CallID 0 before any insert and without committing the
  // transaction.
  if (!out.Limit.Allowed) return out;
  auto now = platform::FormatRFC3339UTC(platform::Now());
  if (auto r = tx->Exec("INSERT INTO user_update_calls (user_id, called_at) VALUES (?, ?)", username, now); !r) {
    return FailWrap(r.error(), "failed to check rate limit");
  }
  // The id is read on the same transaction right after the insert, so it is the row just added.
  out.CallID = tx->LastInsertID();
  if (auto r = tx->Commit(); !r) return FailWrap(r.error(), "failed to check rate limit");
  logging::InfoLogger.Printf("Recorded update call for user {} at {}", username, now);
  return out;
}

// Errors pass through unwrapped; an id that matches no row, such as 0, deletes nothing and still
// succeeds.
Result<void> ReleaseUpdateCall(Store& s, int64_t callID) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  if (auto r = c->Exec("DELETE FROM user_update_calls WHERE id = ?", callID); !r) return std::unexpected(r.error());
  return {};
}

Result<void> IncrementUpdateCalls(Store& s, std::string_view username) {
  auto now = platform::FormatRFC3339UTC(platform::Now());
  {
    // The inner scope ends the connection handle before logging.
    auto c = s.DB().Acquire();
    if (!c) return FailWrap(c.error(), "failed to increment update calls");
    auto r = c->Exec("INSERT INTO user_update_calls (user_id, called_at) VALUES (?, ?)", username, now);
    if (!r) return FailWrap(r.error(), "failed to increment update calls");
  }
  logging::InfoLogger.Printf("Recorded update call for user {} at {}", username, now);
  return {};
}

Result<int64_t> ResetUpdateCalls(Store& s, std::string_view username) {
  auto c = s.DB().Acquire();
  if (!c) return FailWrap(c.error(), "failed to reset update calls");
  auto r = c->Exec("DELETE FROM user_update_calls WHERE user_id = ?", username);
  if (!r) return FailWrap(r.error(), "failed to reset update calls");
  return *r;
}

std::filesystem::path PayloadBackupDir() {
  return platform::LocalAppDataDir() / "velnora" / "backups";
}

Result<std::string> SaveModelUpdatePayloadBackup(Store&, std::string_view username, const nlohmann::json& payload) {
  // Payloads may carry account data: they stay in the user's own folder, readable by the user alone.
  auto dir = PayloadBackupDir();
  std::error_code ec;
  // Only the parent path is made with default permissions; the last folder is created by mkdir
  // with 0700, subject to the umask. A folder that already exists is accepted with whatever mode
  // it has.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return FailWrap(Error(ec.message()), "failed to create backup directory");
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return FailWrap(errnoError(errno), "failed to create backup directory");
  }
  // EEXIST is also returned when a plain file has the folder's name, which this check catches.
  if (!std::filesystem::is_directory(dir, ec)) {
    return FailWrap(Error("not a directory"), "failed to create backup directory");
  }

  auto path = dir / fmt::format("model_update_v3_{}_{}.json", backupUserPart(username), compactUTCStamp(platform::Now()));

  std::string text;
  try {
    // dump indents by two spaces and throws a type error when a string is not valid UTF-8.
    text = payload.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return FailWrap(Error(e.what()), "failed to marshal payload backup");
  }
  if (auto r = writeOwnerOnly(path, text); !r) return FailWrap(r.error(), "failed to write payload backup");
  return path.string();
}

}  // namespace store
