// The library's start-up: builds its package values and seeds the pseudo-random generator.
#pragma once

#include "sink/algorithm.h"
#include "sink/ip.h"
#include "sink/misc.h"

namespace sink {

// Runs once on the main thread, after logger::startUp() and before the program's own start-up:
// TimeMaxValue and daysRegex, then privateIPBlocks (a table entry that does not parse stops the
// process with status 2), then the seeding of the pseudo-random generator.
void startUp();

}  // namespace sink
