#include "sections.h"

namespace nc {

void mqttConnect(std::vector<std::string>) {}

}  // namespace nc
