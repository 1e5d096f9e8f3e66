#include "sink/sink.h"

namespace sink {

void startUp() {
  initMisc();
  initPrivateIPBlocks();
  seedRandomFromClock();
}

}  // namespace sink
