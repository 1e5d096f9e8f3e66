#include "logger.h"
namespace logger {
void startUp() {}
}
