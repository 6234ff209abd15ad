#pragma once
// The per-user model affinities the local trainer learns, as the candidate
// ranking reads them.

#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace store {

using platform::Result;

class Database;
class Store;

// Model id to affinity score (0 to 1) of the user's rows of
// user_model_affinities; rows with a NULL are skipped. Fails with the
// database's message, also when the trainer's table does not exist.
Result<std::map<std::string, double>> GetUserAffinities(Store& s, std::string_view user_id);
Result<std::map<std::string, double>> GetUserAffinities(Database& db, std::string_view user_id);

}  // namespace store
