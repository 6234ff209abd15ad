#pragma once
// The daily catalogue update of every user whose interval has passed, from the
// cloud account service.

#include "platform/context.h"

namespace store {
class Store;
}

namespace cloud {

// One automatic pass over every active user; stops before the next user once ctx ends.
void runAutoModelUpdates(store::Store& st, const platform::Context& ctx);
// One pass at once, then one every 24 hours counted from the start on the
// injectable clock, until ctx ends.
void runDailyModelUpdates(store::Store& st, const platform::Context& ctx);

}  // namespace cloud
