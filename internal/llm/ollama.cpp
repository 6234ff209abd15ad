#include "llm/ollama.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/timeutil.h"

namespace llm {

namespace {

using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

constexpr std::chrono::milliseconds kDefaultTimeLimit = 5s;
std::atomic<int64_t> time_limit_override_ms{0};  // 0: the default

constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr std::string_view kBlank = " \t\n\r\v\f";

// A run of the tool: the process result on exit status 0, else the failure
// with whatever output was read, so the caller can show both.
struct ToolRun {
  bool ok = false;
  platform::Error error;
  std::string output;
};

ToolRun spawnOllama(const platform::Context& ctx, std::vector<std::string> args, platform::OutputMode mode) {
  platform::ProcessOptions opts;
  opts.output = mode;
  opts.time_limit = OllamaTimeLimit();
  platform::ProcessResult partial;
  auto r = platform::RunProcess(ctx, "ollama", args, opts, &partial);
  if (!r) return {false, r.error(), partial.output};
  if (auto e = platform::ExitError(*r)) return {false, *e, r->output};
  return {true, {}, r->output};
}

// The routes that run the tool are open to anybody and every run is a
// process: a caller asking for a command line that is already running shares
// that run, and no more than kMaxChildren runs go at once. Nothing is kept
// after a run ends, so the next caller sees the tool's state anew.
constexpr int kMaxChildren = 4;

struct flight {
  bool finished = false;
  bool cutShort = false;  // its own caller went away: the result is nobody else's
  ToolRun result;
};

struct runTable {
  std::mutex mu;  // guards inFlight and children
  std::condition_variable changed;
  std::map<std::pair<std::vector<std::string>, platform::OutputMode>, std::shared_ptr<flight>> inFlight;
  int children = 0;
};

runTable& runs() {
  static runTable t;
  return t;
}

ToolRun runOllama(const platform::Context& ctx, std::vector<std::string> args,
                  platform::OutputMode mode = platform::OutputMode::kCombined) {
  auto& t = runs();
  auto key = std::make_pair(args, mode);
  std::unique_lock lock(t.mu);
  // Waits are bounded by the caller's own request, never by another's.
  auto waitOnce = [&]() -> std::optional<platform::Error> {
    t.changed.wait_for(lock, 10ms);
    return ctx.Err();
  };
  for (;;) {
    if (auto it = t.inFlight.find(key); it != t.inFlight.end()) {
      std::shared_ptr<flight> f = it->second;
      while (!f->finished) {
        if (auto err = waitOnce()) return {false, *err, {}};
      }
      if (!f->cutShort) return f->result;
      continue;
    }
    if (t.children < kMaxChildren) break;
    if (auto err = waitOnce()) return {false, *err, {}};
  }
  auto mine = std::make_shared<flight>();
  t.inFlight.emplace(key, mine);
  ++t.children;
  lock.unlock();
  ToolRun r = spawnOllama(ctx, std::move(args), mode);
  lock.lock();
  --t.children;
  t.inFlight.erase(key);
  mine->cutShort = ctx.Done();
  mine->result = r;
  mine->finished = true;
  t.changed.notify_all();
  return r;
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(kBlank, i);
    if (i == std::string_view::npos) break;
    size_t end = line.find_first_of(kBlank, i);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

bool containsNameHeader(std::string_view line) {
  std::string upper(line);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("NAME") != std::string::npos;
}

// The part before the first ":" when that colon is not the first character.
std::string baseBeforeColon(std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  return std::string(name.substr(0, colon));
}

bool isUnitWord(const std::string& w) { return w == "GB" || w == "MB" || w == "KB"; }

enum class Table { kList, kPs };

Result<std::vector<OllamaModel>> parseTable(std::string_view output, Table table) {
  std::vector<OllamaModel> models;
  bool header_seen = false;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (line.size() > kMaxLineBytes) {
      return Fail("error reading ollama {} output: token too long", table == Table::kList ? "list" : "ps");
    }
    line = platform::TrimSpace(line);
    if (line.empty()) continue;
    if (!header_seen && containsNameHeader(line)) {
      header_seen = true;
      continue;
    }
    auto f = fields(line);
    if (f.size() < (table == Table::kList ? 3u : 2u)) continue;

    OllamaModel m;
    m.Name = f[0];
    m.ID = f[1];
    m.Source = "ollama";
    size_t after_size = 3;
    if (f.size() > 2) {
      m.Size = f[2];
      if (f.size() > 3 && isUnitWord(f[3])) {
        m.Size += " " + f[3];
        after_size = 4;
      }
    }
    if (table == Table::kList) {
      for (size_t i = after_size; i < f.size(); ++i) {
        if (!m.Modified.empty()) m.Modified += " ";
        m.Modified += f[i];
      }
    } else {
      m.Running = true;
    }
    m.Family = baseBeforeColon(m.Name);
    models.push_back(std::move(m));
  }
  return models;
}

}  // namespace

void to_json(nlohmann::json& j, const OllamaModel& m) {
  j = nlohmann::json{{"name", m.Name}, {"size", m.Size}, {"modified", m.Modified}, {"id", m.ID}};
  if (!m.Family.empty()) j["family"] = m.Family;
  if (m.Running) j["running"] = true;
  if (!m.Source.empty()) j["source"] = m.Source;
}

std::chrono::milliseconds OllamaTimeLimit() {
  auto ms = time_limit_override_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultTimeLimit;
}

void SetOllamaTimeLimitForTesting(std::chrono::milliseconds limit) { time_limit_override_ms = limit.count(); }

Result<std::vector<OllamaModel>> parseOllamaList(std::string_view output) { return parseTable(output, Table::kList); }

Result<std::vector<OllamaModel>> parseOllamaPs(std::string_view output) { return parseTable(output, Table::kPs); }

Result<std::vector<OllamaModel>> GetOllamaModels(const platform::Context& ctx) {
  auto run = runOllama(ctx, {"list"});
  if (!run.ok) return Fail("failed to execute ollama list: {} (output: {})", run.error.message(), run.output);
  auto models = parseOllamaList(run.output);
  if (!models) return models;

  auto running = GetRunningOllamaModels(ctx);
  if (!running) return models;  // only the running marks are lost

  std::set<std::string> loaded;
  for (const auto& r : *running) {
    loaded.insert(r.Name);
    if (auto base = baseBeforeColon(r.Name); !base.empty()) loaded.insert(base);
  }
  for (auto& m : *models) {
    auto base = baseBeforeColon(m.Name);
    m.Running = loaded.contains(m.Name) || (!base.empty() && loaded.contains(base));
  }
  return models;
}

Result<std::vector<OllamaModel>> GetRunningOllamaModels(const platform::Context& ctx) {
  auto run = runOllama(ctx, {"ps"});
  if (!run.ok) return Fail("failed to execute ollama ps: {} (output: {})", run.error.message(), run.output);
  return parseOllamaPs(run.output);
}

bool CheckOllamaAvailable(const platform::Context& ctx) {
  return runOllama(ctx, {"list"}, platform::OutputMode::kDiscard).ok;
}

Result<OllamaShowInfo> GetOllamaModelInfo(const platform::Context& ctx, std::string_view name) {
  // A name is one argument of the tool; one that starts with "-" would be read as an option.
  if (name.starts_with("-")) return Fail("failed to get model info: invalid model name");
  auto run = runOllama(ctx, {"show", std::string(name)});
  if (!run.ok) return platform::FailWrap(run.error, "failed to get model info");
  return OllamaShowInfo{{"name", std::string(name)},
                        {"raw_info", run.output},
                        {"retrieved_at", platform::FormatRFC3339UTC(platform::Now())}};
}

}  // namespace llm
