// The process's start-up steps, in their fixed order.
#pragma once

namespace nc {

// The leveled logger's step, then the common helpers' steps, then the run's start instant.
// C++ gives no order to static initialisation across files, so the order is made here.
void runStartUp();

}  // namespace nc
