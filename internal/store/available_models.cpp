#include "store/available_models.h"

#include "logging/logging.h"
#include "platform/timeutil.h"

namespace store {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

Result<AvailableModels> GetAvailableModels(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query("SELECT provider, model_name FROM available_models ORDER BY provider, model_name");
  if (!st) return Fail(st.error());
  AvailableModels out;
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    out[st->Text(0)].push_back(st->Text(1));
  }
}

Result<void> RefreshAvailableModels(Store& s, const AvailableModels& models) {
  if (models.empty()) return Fail("no models provided");
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin transaction");
  if (auto r = tx->Exec("DELETE FROM available_models"); !r) return FailWrap(r.error(), "failed to clear available_models");
  const std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto st = tx->Prepare("INSERT INTO available_models (provider, model_name, created_at, updated_at) VALUES (?, ?, ?, ?)");
  if (!st) return FailWrap(st.error(), "failed to prepare insert for available_models");
  size_t names = 0;
  for (const auto& [provider, list] : models) {
    for (const auto& name : list) {
      st->Reset();
      auto r = st->Bind(provider, name, now, now);
      if (r) r = st->Run();
      if (!r) return FailWrap(r.error(), fmt::format("failed to insert {}/{}", provider, name));
      ++names;
    }
  }
  logging::InfoLogger.Printf("Refreshed available_models table with {} models from {} providers", names, models.size());
  auto r = tx->Commit();
  if (!r) (void)tx->Rollback();
  return r;
}

}  // namespace store
