#pragma once
// What the start-up derives from its configuration for the router.

#include "config/config.h"
#include "router/router.h"

namespace router {

// The built-in template with the composite-score settings of config.yaml's
// scoring section: behaviour share, scale, and the first three weights of every
// arena that lists at least three.
RouterConfig RouterConfigFromScoring(const config::ScoringConfig& scoring);

}  // namespace router
