// The whole run of the check sections, in report order.

#include "report.h"
#include "sections/sections.h"

namespace nc {

void runChecks(const Net& net) {
  networkCheck(net);
  separator();
  captiveCheck(net);
  separator();

  auto region = regionCheck(net);
  const Region rgn = region ? *region : Region{};
  if (!region) pe(region.error());
  separator();

  serviceSections(rgn, net);
}

}  // namespace nc
