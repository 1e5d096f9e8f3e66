#include "sections.h"

namespace nc {

void captiveCheck() {}

}  // namespace nc
