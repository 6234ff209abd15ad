#pragma once
// Indexes that let the catalogue's case-insensitive look-ups (provider spellings,
// model ids and slugs in any case) use an index instead of scanning: they run on
// the chat path. Each is created only when missing, so this runs at every start.

#include "platform/error.h"
#include "store/sqlite.h"

namespace store {

platform::Result<void> ensureCatalogueLookupIndexes(Conn& c);

}  // namespace store
