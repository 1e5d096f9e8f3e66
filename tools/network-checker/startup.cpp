// The process's start-up steps, in their fixed order.

#include "startup.h"

#include "logger/logger.h"
#include "report.h"
#include "sink/sink.h"

namespace nc {

void runStartUp() {
  logger::startUp();
  sink::startUp();
  startReport();
}

}  // namespace nc
