/*
 * Defines the two one-argument connection checks with empty bodies: neither prints anything.
 */
#include "sections.h"

namespace nc {

void apiConnect(const std::string&) {}
void firmwareConnect(const std::string&) {}

}  // namespace nc
