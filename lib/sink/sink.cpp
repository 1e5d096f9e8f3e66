// The common helpers' start-up steps, in their order.

#include "sink/sink.h"

namespace sink {

void startUp() {
  initMisc();
  initPrivateIPBlocks();
  seedRandomFromClock();
}

}  // namespace sink
