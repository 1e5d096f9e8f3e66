// The system's failures as errors: its own words for an error number, and the kind of failure.
#pragma once

#include "errors/error.h"

namespace nc::platform {

// errnoText(err) ("connection refused"), of the kind the number means: refused for a refusal or
// a reset, unreachable for a network or host without a route, time-out for ETIMEDOUT.
Error osError(int err);

// The one wording of a wait that ran out: "i/o timeout".
Error timedOut();

}  // namespace nc::platform
