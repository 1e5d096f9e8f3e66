// The proxy of a request by its scheme, and NO_PROXY matching.

#include "core/proxy_rules.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

namespace nc {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
  const std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool entryMatches(std::string_view host, std::string_view entry) {
  if (entry == "*") return true;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto net = ipv4(entry.substr(0, slash));
    const auto addr = ipv4(host);
    int bits = -1;
    const auto len = entry.substr(slash + 1);
    const auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
    if (!net || !addr || ec != std::errc() || end != len.data() + len.size() || bits < 0 ||
        bits > 32) {
      return false;
    }
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*net & mask) == (*addr & mask);
  }
  // "*.example.com" reads as ".example.com": the names under it, not the domain itself.
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  const bool underOnly = entry.starts_with('.');
  while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (entry.empty()) return false;
  if (!underOnly && equalNoCase(host, entry)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         equalNoCase(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  while (!noProxy.empty()) {
    const auto comma = noProxy.find(',');
    if (entryMatches(host, trim(noProxy.substr(0, comma)))) return true;
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
  }
  return false;
}

std::string proxyFor(const ProxyEnvironment& env, std::string_view scheme, std::string_view host) {
  const std::string& proxy = scheme == "https" ? env.https : scheme == "http" ? env.http : "";
  if (proxy.empty() || bypassesProxy(host, env.noProxy)) return {};
  return proxy;
}

ProxyLookup proxyLookup(std::string_view scheme) {
  if (scheme == "http" || scheme == "https" || scheme == "socks4a" || scheme == "socks5h") {
    return ProxyLookup::kByProxy;
  }
  if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") return ProxyLookup::kByClient;
  return ProxyLookup::kUnsupported;
}

namespace {

// Where the authority starts (after "scheme://") and the user-info's end (its last '@'), if
// the setting has user-info.
std::optional<std::pair<std::size_t, std::size_t>> userInfo(std::string_view setting) {
  const auto sep = setting.find("://");
  const std::size_t from = sep == std::string_view::npos ? 0 : sep + 3;
  const auto at = setting.rfind('@');
  if (at == std::string_view::npos || at < from) return std::nullopt;
  return std::pair{from, at};
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string redactedProxy(std::string_view setting) {
  const auto info = userInfo(setting);
  if (!info) return std::string(setting);
  return std::string(setting.substr(0, info->first)) + "***" +
         std::string(setting.substr(info->second));
}

bool userInfoNeedsEncoding(std::string_view setting) {
  const auto info = userInfo(setting);
  if (!info) return false;
  // RFC 3986 userinfo: unreserved, percent-encoded, sub-delims and ':'.
  static constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=:";
  for (const char c : setting.substr(info->first, info->second - info->first)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
        kAllowed.find(c) == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string withoutProxySecret(std::string_view text, std::string_view setting) {
  std::string out(text);
  const auto info = userInfo(setting);
  if (!info) return out;
  replaceAll(out, setting, redactedProxy(setting));
  const auto secret = setting.substr(info->first, info->second - info->first);
  replaceAll(out, secret, "***");
  // The password alone, as a library may show it after taking the setting apart.
  if (const auto colon = secret.find(':'); colon != std::string_view::npos) {
    replaceAll(out, secret.substr(colon + 1), "***");
  }
  return out;
}

}  // namespace nc
