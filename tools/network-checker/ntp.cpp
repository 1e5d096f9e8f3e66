#include "sections.h"

namespace nc {

void ntpCheck(const std::string&) {}

}  // namespace nc
