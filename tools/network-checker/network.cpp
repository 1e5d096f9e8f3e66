#include "sections.h"

namespace nc {

void networkCheck() {}

}  // namespace nc
