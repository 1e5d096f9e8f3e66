/*
 * Gives callers of regionCheck an error, never a Region.
 */
#include "sections.h"

namespace nc {

Expected<Region> regionCheck() { return fail("region check not built yet"); }

}  // namespace nc
