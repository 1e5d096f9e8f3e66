#include "sink.h"
namespace sink {
void startUp() {}
}
