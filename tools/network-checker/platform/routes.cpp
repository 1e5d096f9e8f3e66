// The routing table read from /proc/net/route.

#include "platform/routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/route.h"
#include "platform/fd.h"

namespace nc::platform {

Expected<IpAddress> defaultGateway(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("Can't access " + path);

  // Files under /proc report no useful size, so the buffer starts at the cap.
  std::string text(kRouteFileCap, '\0');
  std::size_t got = 0;
  // One read may return only part of the table.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Can't read " + path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unused NUL bytes; an empty file reaches the parser as empty text.
  text.resize(got);
  return parseDefaultGateway(text);
}

}  // namespace nc::platform
