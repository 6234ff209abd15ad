#include "keystore/keystore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "eventloop/fiber.h"
#include "logging/logging.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/key_protection.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/crypto.h"
#include "store/reader.h"
#include "store/store.h"
#include "store/table_writes.h"

namespace keystore {

namespace fs = std::filesystem;
using platform::Error;
using platform::Fail;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

Error osError(std::string_view op, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)));
}

// Writes the whole text to a file created or emptied with the given mode.
platform::Result<void> writeWhole(const fs::path& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(osError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(osError("close", path, errno));
  return {};
}

// The lines of one call, written to the unbuffered standard error in one
// write when the call ends: every request's routing decision lists providers.
class TraceLines {
 public:
  TraceLines() = default;
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;
  ~TraceLines() {
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stderr);
  }
  void operator()(std::string_view line) {
    fmt::format_to(std::back_inserter(text_), "[DEBUG ListUserProviders] {}\n", line);
  }

 private:
  std::string text_;
};

const char* jsonTypeName(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::string: return "string";
    default: return "number";
  }
}

}  // namespace

Store::Store(fs::path path) : path_(std::move(path)) {}

std::string Store::GetKey(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = data_.find(provider);
  return it == data_.end() ? std::string() : it->second;
}

std::vector<std::string> Store::ListProviders() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (const auto& [name, key] : data_) out.push_back(name);
  return out;
}

void Store::SetKeyInMemory(std::string_view provider, std::string_view key) {
  std::unique_lock lock(mu_);
  data_.insert_or_assign(std::string(provider), std::string(key));
}

Result<void> Store::SetKey(std::string_view provider, std::string_view key) {
  SetKeyInMemory(provider, key);
  return save();
}

Result<void> Store::Delete(std::string_view provider) {
  {
    std::unique_lock lock(mu_);
    if (auto it = data_.find(provider); it != data_.end()) data_.erase(it);
  }
  return save();
}

Result<void> Store::load() {
  std::unique_lock lock(mu_);
  auto content = platform::ReadWholeFile(path_);
  if (!content) return std::unexpected(content.error());
  std::string_view text = *content;
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  if (text.empty()) return {};
  nlohmann::json doc;
  try {
    doc = platform::ParseJSON(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text around the fault, which may be
    // part of a key: name only the position.
    return Fail("invalid JSON in {} at byte {}", path_.string(), e.byte);
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return Fail("keys.json must be a JSON object of provider name to key (found {})", jsonTypeName(doc));
  }
  std::map<std::string, std::string, std::less<>> loaded;
  for (const auto& [name, value] : doc.items()) {
    if (value.is_null()) {
      loaded[name] = "";
    } else if (value.is_string()) {
      loaded[name] = value.get<std::string>();
    } else {
      return Fail("keys.json must be a JSON object of provider name to key (the key of \"{}\" is {})", name,
                  jsonTypeName(value));
    }
  }
  data_ = std::move(loaded);
  return {};
}

Result<void> Store::save() const {
  std::string text;
  {
    std::shared_lock lock(mu_);
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [name, key] : data_) doc[name] = key;
    text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return atomicWrite(path_, text, 0600);
}

Result<void> atomicWrite(const fs::path& path, std::string_view data, unsigned mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (auto r = writeWhole(tmp, data, mode); !r) return platform::FailWrap(r.error(), "failed to write temp file");
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    Error cause = osError("rename", tmp, errno);
    std::error_code ec;
    fs::remove(tmp, ec);
    return platform::FailWrap(cause, "failed to rename temp file");
  }
  return {};
}

Result<std::shared_ptr<Store>> NewStore() {
  auto local = platform::Getenv("LOCALAPPDATA");
  auto roaming = platform::Getenv("APPDATA");
  // The one per-user folder rule the desktop shell follows too.
  fs::path base = platform::LocalAppDataDir();
  if (base.empty()) return Fail("LOCALAPPDATA and APPDATA are not set");
  fs::path dir = base / "velnora";
  // The folder also holds the database and the data-key file: owner only.
  if (auto r = platform::CreateUserOnlyDirs(dir); !r) return std::unexpected(r.error());
  std::error_code ec;
  fs::path path = dir / "keys.json";

  if (local && roaming) {
    fs::path legacy = fs::path(*roaming) / "marvetide" / "keys.json";
    struct stat st{};
    bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    if (missing && fs::exists(legacy, ec)) {
      auto content = platform::ReadWholeFile(legacy);
      if (!content) return std::unexpected(content.error());
      if (auto r = writeWhole(path, *content, 0600); !r) return std::unexpected(r.error());
    }
  }

  auto ks = std::make_shared<Store>(path);
  if (auto r = ks->load(); !r) {
    if (!fs::exists(path, ec)) return ks;
    return std::unexpected(r.error());
  }
  return ks;
}

Result<std::shared_ptr<Store>> NewStoreWithDB(std::shared_ptr<store::Store> db) {
  auto ks = NewStore();
  if (!ks) return ks;
  (*ks)->AttachDB(std::move(db));
  return ks;
}

Result<void> Store::SetUserKey(std::string_view userID, std::string_view provider, std::string_view key) {
  if (!db_) return Fail("database not available for per-user keys");
  auto sealed = store::encryptAPIKey(key);
  if (!sealed) return std::unexpected(sealed.error());
  auto conn = db_->DB().Acquire();
  if (!conn) return std::unexpected(conn.error());
  std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto r = conn->Exec(
      "INSERT INTO user_api_keys (user_id, provider, api_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(user_id, provider) DO UPDATE SET api_key = excluded.api_key, updated_at = excluded.updated_at",
      userID, provider, *sealed, now, now);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Store::DeleteUserKey(std::string_view userID, std::string_view provider) {
  if (!db_) return Fail("database not available for per-user keys");
  auto conn = db_->DB().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto r = conn->Exec("DELETE FROM user_api_keys WHERE user_id = ? AND provider = ?", userID, provider);
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// Every provider call reads the user's key for that provider and decrypts it;
// keys change only through the key routes, so a copy serves until the table is
// written. Missing keys are kept too (as empty), so a user without a key costs
// no query per candidate either.
// Never destroyed: request threads may still ask at exit.
store::VersionedCache<std::string>& knownUserKeys = *new store::VersionedCache<std::string>;

}  // namespace

std::string Store::GetUserKey(std::string_view userID, std::string_view provider) const {
  if (!db_) return {};
  const std::string cacheKey = fmt::format("{}\n{}", userID, provider);
  const uint64_t database = db_->DB().ID();
  const uint64_t writes = store::TableWriteCount(store::WatchedTable::kUserAPIKeys);
  if (auto known = knownUserKeys.Get(cacheKey, database, writes)) return std::move(*known);
  // A miss reads and decrypts: not on an event loop.
  if (eventloop::OnLoop()) return eventloop::OffLoop([&] { return GetUserKey(userID, provider); });
  std::string stored;
  {
    auto conn = db_->DB().AcquireLeavingDeferred();
    if (!conn) return {};
    auto st = conn->Query("SELECT api_key FROM user_api_keys WHERE user_id = ? AND provider = ?", userID, provider);
    if (!st) return {};
    auto row = st->Next();
    if (!row) return {};
    if (!*row) {
      knownUserKeys.Put(cacheKey, database, writes, {});
      return {};
    }
    stored = st->Text(0);
  }
  // A value stored before encryption came in is the plain key itself.
  auto plain = store::decryptAPIKey(stored);
  std::string key = plain ? *plain : stored;
  knownUserKeys.Put(cacheKey, database, writes, key);
  return key;
}

std::vector<std::string> Store::ListUserProviders(std::string_view userID) const {
  TraceLines trace;
  std::vector<std::string> out;
  if (!db_) {
    trace("db is nil");
    return out;
  }
  trace(fmt::format("Querying for userID={}", platform::Quote(userID)));
  {
    // Read per routed request and kept nowhere, so a reader of its own serves it.
    auto conn = store::AcquireReader(db_->DB());
    if (!conn) {
      trace(fmt::format("Query error: {}", conn.error().message()));
      return out;
    }
    auto st = conn->Query("SELECT provider FROM user_api_keys WHERE user_id = ?", userID);
    if (!st) {
      trace(fmt::format("Query error: {}", st.error().message()));
      return out;
    }
    for (;;) {
      auto row = st->Next();
      if (!row || !*row) break;  // a failing step ends the walk with what was read
      if (st->IsNull(0)) continue;  // unreadable row: skipped
      std::string name = st->Text(0);
      trace(fmt::format("Found provider: {}", name));
      out.push_back(std::move(name));
    }
  }
  trace(fmt::format("Returning {} providers: {}", out.size(), logging::List(out)));
  return out;
}

}  // namespace keystore
