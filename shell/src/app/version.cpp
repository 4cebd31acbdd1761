#include "app/version.h"

#ifndef VARNHOLT_VERSION
#error "VARNHOLT_VERSION comes from the build"
#endif

namespace varnholt::shell::app {

// The extern is needed because a namespace-scope const would otherwise have internal linkage.
extern const char kVersionText[] = VARNHOLT_VERSION;

} // namespace varnholt::shell::app
