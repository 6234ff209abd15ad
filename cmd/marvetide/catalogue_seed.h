#pragma once
// Seeding the catalogue tables from the data files, and the repair after it.

#include "store/store.h"

namespace startup {

// Each step uses the first of its candidate files that exists; a failing step
// logs its error line and the start-up goes on.
void seedCatalogue(store::Store& s, bool force_reseed_benchmarks);

// Repairs the catalogue rows and logs what it changed.
void repairCatalogue(store::Store& s);

}  // namespace startup
