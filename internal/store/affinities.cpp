#include "store/affinities.h"

#include "store/reader.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace store {

Result<std::map<std::string, double>> GetUserAffinities(Store& s, std::string_view user_id) {
  return GetUserAffinities(s.DB(), user_id);
}

Result<std::map<std::string, double>> GetUserAffinities(Database& db, std::string_view user_id) {
  auto c = AcquireReader(db);  // read per routed request; the answer records never touch it
  if (!c) return std::unexpected(c.error());
  auto st = c->Query("SELECT model_id, affinity_score FROM user_model_affinities WHERE user_id = ?", user_id);
  if (!st) return std::unexpected(st.error());
  std::map<std::string, double> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    if (st->IsNull(0) || st->IsNull(1)) continue;
    out[st->Text(0)] = st->Real(1);
  }
}

}  // namespace store
