// The system's failures as errors: its own words for an error number, and the kind of failure.
#pragma once

#include "errors/error.h"

namespace nc::platform {

// errnoText(err) ("connection refused"), of the kind the number means where code decides by it:
// time-out for ETIMEDOUT, not found for ENOENT, no kind for the rest.
Error osError(int err);

// The one wording of a wait that ran out: "i/o timeout".
Error timedOut();

}  // namespace nc::platform
