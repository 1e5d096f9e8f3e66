// The system's error numbers as errors of a kind.

#include "platform/os_error.h"

#include <cerrno>

#include "platform/system.h"

namespace nc::platform {

Error osError(int err) {
  switch (err) {
    case ETIMEDOUT:
      return Error(errnoText(err), ErrorKind::kTimeout);
    case ENOENT:
      return Error(errnoText(err), ErrorKind::kNotFound);
    default:
      return Error(errnoText(err));
  }
}

Error timedOut() { return Error("i/o timeout", ErrorKind::kTimeout); }

}  // namespace nc::platform
