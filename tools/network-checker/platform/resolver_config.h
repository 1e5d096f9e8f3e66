// Where a lookup's settings come from: the C library's own state (res_ninit, which reads
// resolv.conf and RES_OPTIONS), the search list (resolv.conf, LOCALDOMAIN), nsswitch.conf,
// host.conf (RESOLV_HOST_CONF, RESOLV_MULTI), the hosts file and HOSTALIASES; or the settings a
// caller gives. The files are read here, as the C library finds them; what their text means is
// core/dns_rules.h's.
#pragma once

#include <resolv.h>
#include <sys/socket.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dns_message.h"
#include "core/dns_rules.h"
#include "errors/error.h"
#include "platform/resolver.h"

namespace nc::platform::resolver {

// The deadline of a lookup the caller gave none.
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

struct Server {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "address:port", "[v6%scope]:port"
};

// Everything one lookup follows.
struct Config {
  std::vector<Server> servers;
  int timeoutSec = RES_TIMEOUT;
  int attempts = RES_DFLRETRY;
  SearchOptions search;
  std::vector<std::string> searchList;
  bool rotate = false;
  bool useVc = false;
  dns::QueryOptions query;
  bool aliases = true;  // HOSTALIASES applies (not "options no-aliases")
  bool system = true;   // the hosts file and nsswitch.conf apply
  std::vector<NssSource> sources;
  bool nsswitchBroken = false;  // a line the C library cannot parse: every lookup fails
  bool multi = false;
};

// The system's settings, as the C library's own state and files give them.
Config systemConfig();

// The settings a caller gives: only its servers, no hosts file, no search list, no aliases.
Expected<Config> settingsConfig(const ResolverSettings& settings);

// The hosts file's addresses for `name`, searched as the file is read; nullopt when the file
// cannot be read. `cut` is set when the caller's deadline passed before the search ended (a
// file of gigabytes).
std::optional<std::vector<std::string>> fromHostsFile(std::string_view name, bool multi,
                                                      std::int64_t deadlineNs, bool& cut);

// The name the DNS source asks for `name`: a dotless name may be a user's alias (HOSTALIASES),
// which is asked as it is and only so (res_query.c, __res_context_search): `config` then loses
// its search list. Only DNS looks at the aliases: the hosts file is searched for the name as
// given.
std::string aliasFor(std::string_view name, Config& config);

}  // namespace nc::platform::resolver
