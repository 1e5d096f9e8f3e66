#include "startup.h"

#include "logger.h"
#include "report.h"
#include "sink.h"

namespace nc {

void runStartUp() {
  logger::startUp();
  sink::startUp();
  startReport();
}

}  // namespace nc
