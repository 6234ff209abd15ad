/*
 * Serves category predictions from two backends configured from one model folder: a fastText
 * model, run in this process or through an outside program, and a legacy linear model. Load takes
 * the exclusive lock, tries both backends, and counts the classifier as loaded when either one is
 * ready. Predict copies the backend handles under the shared lock, runs fastText first and falls
 * back to the legacy model when fastText is not ready or fails. The process-wide instance lives in
 * a LoadOnce whose loader walks three relative folders through loadFirst;
 * ResetClassifierForTesting replaces that list.
 */
#include <filesystem>
#include <mutex>

#include "eventloop/load_once.h"
#include "logging/logging.h"
#include "ml/category/category.h"
#include "ml/category/fasttext.h"
#include "ml/category/legacy.h"
#include "platform/load_once.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace category {

namespace {

// An unset variable and an all-blank one both give an empty string.
std::string trimmedEnv(const char* name) {
  return std::string(platform::TrimSpace(platform::Getenv(name).value_or("")));
}

// std::type_identity_t keeps the format from taking part in deduction, so Args are deduced from
// the values alone.
template <class... Args>
void logCategoryBackend(logging::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  logging::InfoLogger.Printf(f, std::forward<Args>(args)...);
}

// Stops at the first folder whose Load succeeds; otherwise returns the last folder's error.
platform::Result<> loadFirst(Classifier& c, const std::vector<std::string>& dirs) {
  platform::Error last("no category classifier backend available: no model folder to look in");
  for (const auto& dir : dirs) {
    auto r = c.Load(dir);
    if (r) return {};
    last = r.error();
  }
  return platform::Fail(last);
}

platform::LoadOnce<Classifier>& global() {
  static platform::LoadOnce<Classifier> instance(
      [](Classifier& c) {
        return loadFirst(c, {"models/DetectCategoryML", "../../../models/DetectCategoryML",
                             "../../models/DetectCategoryML"});
      },
      "classifier not loaded");
  return instance;
}

}  // namespace

Classifier::Classifier() = default;
Classifier::~Classifier() = default;

platform::Result<> Classifier::tryConfigureFastText(const std::string& dir) {
  // When set, the variable replaces the folder's model path, so `dir` no longer matters for
  // fastText.
  std::string model = trimmedEnv("VELNORA_CATEGORY_MODEL_FTZ");
  if (model.empty()) model = dir + "/router_3m.ftz";
  std::error_code ec;
  // The error_code overload turns a filesystem error into "not found" instead of throwing.
  if (!std::filesystem::exists(model, ec)) return platform::Fail("fasttext model not found at {}", model);

  std::string program = trimmedEnv("VELNORA_FASTTEXT_BIN");
  std::shared_ptr<const FastTextModel> inProcess;
  if (!program.empty()) {
    // The program is only checked to exist here; it first runs at prediction time.
    if (!std::filesystem::exists(program, ec)) return platform::Fail("fasttext binary not found at {}", program);
  } else {
    // No program is searched for: the model runs in this process.
    auto loaded = FastTextModel::Load(model);
    if (!loaded) return std::unexpected(loaded.error());
    inProcess = std::move(*loaded);
  }
  // Fields change only after every check has passed, so a failed attempt leaves them as they were.
  fasttextProgram_ = std::move(program);
  fasttextModelPath_ = std::move(model);
  fasttext_ = std::move(inProcess);
  fasttextReady_ = true;
  return {};
}

platform::Result<> Classifier::loadLegacyClassifier(const std::string& dir) {
  auto legacy = LegacyModel::FromFiles(dir);
  if (!legacy) return std::unexpected(legacy.error());
  // Held through a shared pointer to const so that Predict can keep its own reference after
  // dropping the lock.
  legacy_ = std::make_shared<const LegacyModel>(std::move(*legacy));
  return {};
}

platform::Result<> Classifier::Load(const std::string& dir) {
  std::unique_lock lock(mu_);
  // Both backends are tried even when fastText is ready, so the legacy model is there as a
  // fallback.
  auto fast = tryConfigureFastText(dir);
  auto legacy = loadLegacyClassifier(dir);
  loaded_ = fasttextReady_ || legacy_ != nullptr;
  if (!loaded_) {
    std::vector<std::string> why;
    if (!fast) why.push_back(fast.error().message());
    if (!legacy) why.push_back(legacy.error().message());
    // Both reasons are joined with "; ", fastText's first.
    return platform::Fail("no category classifier backend available: {}", fmt::join(why, "; "));
  }
  // Logs which backend serves and, when fastText failed, why.
  if (fasttextReady_) {
    logCategoryBackend("[CATEGORY-ML] backend=fasttext binary={} model={}",
                       fasttextProgram_.empty() ? "in-process" : fasttextProgram_, fasttextModelPath_);
  } else if (!fast) {
    logCategoryBackend("[CATEGORY-ML] fasttext unavailable, falling back to legacy backend: {}", fast.error().message());
  }
  if (legacy_) {
    logCategoryBackend("[CATEGORY-ML] legacy backend available (classes={}, features={})", legacy_->n_classes(),
                       legacy_->n_features());
  } else if (!legacy) {
    logCategoryBackend("[CATEGORY-ML] legacy backend unavailable: {}", legacy.error().message());
  }
  return {};
}

bool Classifier::IsLoaded() const {
  std::shared_lock lock(mu_);
  return loaded_;
}

Prediction Classifier::Predict(std::string_view prompt) const {
  std::string program, model;
  std::shared_ptr<const FastTextModel> fasttext;
  std::shared_ptr<const LegacyModel> legacy;
  bool ready = false, loaded = false;
  {
    // Only the copies are taken under the lock: the program and the
    // arithmetic run without it.
    std::shared_lock lock(mu_);
    program = fasttextProgram_;
    model = fasttextModelPath_;
    fasttext = fasttext_;
    legacy = legacy_;
    ready = fasttextReady_;
    loaded = loaded_;
  }
  // An unloaded classifier answers an empty Prediction: no label, no probabilities.
  if (!loaded) return {};
  if (ready) {
    // An empty program means the in-process model was loaded, since tryConfigureFastText sets both
    // fields together.
    auto p = program.empty() ? fasttext->Predict(prompt) : predictWithFastTextCLI(program, model, prompt);
    // A failed fastText answer (missing program output, timeout, bad exit, unparsable text) falls
    // through to the legacy model.
    if (p) return std::move(*p);
  }
  if (legacy) return legacy->Predict(prompt);
  // Reached only when fastText failed and there is no legacy model.
  return {};
}

platform::Result<Classifier*> GetClassifier() { return eventloop::GetLoaded(global()); }

void ResetClassifierForTesting(std::vector<std::string> dirs) {
  global().Reset([dirs = std::move(dirs)](Classifier& c) { return loadFirst(c, dirs); });
}

}  // namespace category
