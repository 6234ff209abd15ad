#include "store/store.h"

#include "store/model_validator.h"

namespace store {

Store::Store(std::unique_ptr<Database> db, std::unique_ptr<ModelValidator> validator)
    : db_(std::move(db)), validator_(std::move(validator)) {}

Store::~Store() = default;

Result<void> Store::Close() { return db_->Close(); }

Result<std::unique_ptr<Database>> OpenDB(const std::string& path) { return Database::Open(path); }

}  // namespace store
