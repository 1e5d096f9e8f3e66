// Reading the resolver's configuration: regular files only, opened without blocking and read
// within bounds, by the C library's rules.

#include "platform/resolver_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/netforms.h"
#include "platform/fd.h"
#include "platform/system.h"

namespace nc::platform::resolver {
namespace {

// The most a small configuration file (resolv.conf, nsswitch.conf, host.conf, HOSTALIASES) is
// read of: far more than any real one holds. The hosts file is searched as it is read instead.
constexpr std::size_t kMaxConfigFile = 1 << 20;
// The hosts file is read this much at a time; a line longer than kMaxHostsLine (no real one is)
// is skipped whole, so that searching a file of any size holds at most twice this much.
constexpr std::size_t kHostsChunk = 64 * 1024;
constexpr std::size_t kMaxHostsLine = 64 * 1024;

std::string serverText(const sockaddr* sa) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf.data(), buf.size());
    return hostPort(buf.data(), ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf.data(), buf.size());
  std::string host = buf.data();
  if (in6->sin6_scope_id != 0) {
    std::array<char, IF_NAMESIZE> name{};
    host += ::if_indextoname(in6->sin6_scope_id, name.data()) != nullptr
                ? fmt::format("%{}", name.data())
                : fmt::format("%{}", in6->sin6_scope_id);
  }
  return hostPort(host, ntohs(in6->sin6_port));
}

// A configuration file opened for reading: regular files only, opened without blocking (a FIFO
// in its place would hang the run).
UniqueFd openConfigFile(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st = {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

// A small configuration file's text, at most kMaxConfigFile bytes of it.
std::optional<std::string> readSmallFile(const char* path) {
  UniqueFd fd = openConfigFile(path);
  if (!fd) return std::nullopt;
  std::string text;
  std::array<char, 4096> buf{};
  while (text.size() < kMaxConfigFile) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

Config systemConfig() {
  Config config;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) == 0) {
    config.timeoutSec = state.retrans;
    config.attempts = state.retry;
    config.search.ndots = static_cast<int>(state.ndots);
    config.search.noTldQuery = (state.options & RES_NOTLDQUERY) != 0;
    config.rotate = (state.options & RES_ROTATE) != 0;
    config.useVc = (state.options & RES_USEVC) != 0;
    config.query.edns0 = (state.options & (RES_USE_EDNS0 | RES_USE_DNSSEC)) != 0;
    config.query.trustAd = (state.options & RES_TRUSTAD) != 0;
    config.aliases = (state.options & RES_NOALIASES) == 0;
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
      Server s;
      if (state.nsaddr_list[i].sin_family == AF_INET) {
        std::memcpy(&s.addr, &state.nsaddr_list[i], sizeof(sockaddr_in));
        s.len = sizeof(sockaddr_in);
      } else if (state._u._ext.nsaddrs[i] != nullptr &&
                 state._u._ext.nsaddrs[i]->sin6_family == AF_INET6) {
        std::memcpy(&s.addr, state._u._ext.nsaddrs[i], sizeof(sockaddr_in6));
        s.len = sizeof(sockaddr_in6);
      } else {
        continue;
      }
      s.text = serverText(reinterpret_cast<const sockaddr*>(&s.addr));
      config.servers.push_back(std::move(s));
    }
    res_nclose(&state);
  }
  // res_state keeps six search domains; the C library's search uses them all.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  config.searchList =
      searchList(readSmallFile("/etc/resolv.conf").value_or(""), env("LOCALDOMAIN"), host.data());
  const auto nsswitch = readSmallFile("/etc/nsswitch.conf");
  auto sources = hostsSources(nsswitch ? std::optional<std::string_view>(*nsswitch) : std::nullopt);
  config.nsswitchBroken = !sources;
  if (sources) config.sources = std::move(*sources);
  // The C library reads host.conf from the file RESOLV_HOST_CONF names, when it is set.
  const char* hostConfPath = std::getenv("RESOLV_HOST_CONF");
  const auto hostConf = readSmallFile(hostConfPath != nullptr ? hostConfPath : "/etc/host.conf");
  config.multi = hostsMulti(hostConf ? std::optional<std::string_view>(*hostConf) : std::nullopt,
                            env("RESOLV_MULTI"));
  return config;
}

Expected<Config> settingsConfig(const ResolverSettings& settings) {
  Config config;
  config.system = false;
  config.aliases = false;
  config.timeoutSec = settings.timeoutSec;
  config.attempts = settings.attempts;
  config.sources = {NssSource{"dns", {true, true, true, true}}};
  for (const auto& text : settings.servers) {
    const auto colon = text.rfind(':');
    Server s;
    const bool v6 =
        text.starts_with('[') && colon != std::string::npos && colon > 0 && text[colon - 1] == ']';
    const std::string addr = v6 ? text.substr(1, colon - 2) : text.substr(0, colon);
    const auto port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    auto* in = reinterpret_cast<sockaddr_in*>(&s.addr);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.addr);
    if (colon != std::string::npos && v6 &&
        ::inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = port;
      s.len = sizeof(sockaddr_in6);
    } else if (colon != std::string::npos && !v6 &&
               ::inet_pton(AF_INET, addr.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = port;
      s.len = sizeof(sockaddr_in);
    } else {
      return fail(fmt::format("resolver server {}: not address:port", text));
    }
    s.text = text;
    config.servers.push_back(std::move(s));
  }
  return config;
}

std::optional<std::vector<std::string>> fromHostsFile(std::string_view name, bool multi,
                                                      std::int64_t deadlineNs, bool& cut) {
  UniqueFd fd = openConfigFile("/etc/hosts");
  if (!fd) return std::nullopt;
  HostsSearch search(name, multi);
  std::vector<char> buf(kHostsChunk);
  std::string carry;      // the start of a line that the last chunk cut
  bool skipping = false;  // within a line longer than kMaxHostsLine
  for (;;) {
    if (deadlineNs != kNoDeadline && monotonicNs() >= deadlineNs) {
      cut = true;
      return search.addresses();
    }
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
      bool more = true;
      if (skipping) {
        skipping = false;
      } else if (carry.empty()) {
        more = search.line(chunk.substr(0, nl));
      } else if (carry.size() + nl <= kMaxHostsLine) {
        carry.append(chunk.substr(0, nl));
        more = search.line(carry);
      }
      carry.clear();
      chunk.remove_prefix(nl + 1);
      if (!more) return search.addresses();
    }
    if (!skipping && carry.size() + chunk.size() <= kMaxHostsLine) {
      carry.append(chunk);
    } else {
      carry.clear();
      skipping = true;
    }
  }
  if (!skipping && !carry.empty()) search.line(carry);
  return search.addresses();
}

std::string aliasFor(std::string_view name, Config& config) {
  if (!config.aliases || name.find('.') != std::string_view::npos) return std::string(name);
  const char* file = std::getenv("HOSTALIASES");
  if (file == nullptr) return std::string(name);
  const auto text = readSmallFile(file);
  if (!text) return std::string(name);
  auto alias = hostAlias(*text, name);
  if (!alias) return std::string(name);
  config.searchList.clear();
  config.search.ndots = 0;
  if (alias->empty() || alias->back() != '.') *alias += '.';
  return *alias;
}

}  // namespace nc::platform::resolver
