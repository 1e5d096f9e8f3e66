// The system's error numbers as errors of a kind.

#include "platform/os_error.h"

#include <cerrno>

#include "platform/system.h"

namespace nc::platform {

Error osError(int err) {
  switch (err) {
    case ECONNREFUSED:
    case ECONNRESET:
      return Error(errnoText(err), ErrorKind::kRefused);
    case ENETUNREACH:
    case EHOSTUNREACH:
      return Error(errnoText(err), ErrorKind::kUnreachable);
    case ETIMEDOUT:
      return Error(errnoText(err), ErrorKind::kTimeout);
    default:
      return Error(errnoText(err));
  }
}

Error timedOut() { return Error("i/o timeout", ErrorKind::kTimeout); }

}  // namespace nc::platform
