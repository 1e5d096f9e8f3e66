// The check sections, in report order. Each prints its own lines through the report and
// returns; only the region check gives something back.
#pragma once

#include <string>
#include <vector>

#include "errors/error.h"

namespace nc {

// The region code: "chn.north", "row.europe", or empty when none was learned.
using Region = std::string;

void networkCheck();
void captiveCheck();
// The code on success; on failure the error, and the driver treats the region as empty.
[[nodiscard]] Expected<Region> regionCheck();
void ntpCheck(const std::string& server);
void mqttConnect(std::vector<std::string> hosts);
void apiConnect(const std::string& host);
void firmwareConnect(const std::string& host);

}  // namespace nc
