// Which proxy a plain or TLS HTTP request goes through, by the usual environment variables.
#pragma once

#include <string>
#include <string_view>

namespace nc {

// Whether `host` (a name or an address, without port or brackets) is exempt from the proxy by
// `noProxy`, a NO_PROXY value: entries separated by commas (blanks around them ignored), "*"
// alone for every host, a domain ("example.com") for itself and every name under it, a domain
// with a leading dot (".example.com" or "*.example.com") for the names under it only, an IP
// address for itself, or an address block in CIDR form for the addresses in it.
// Names compare without regard to case.
bool bypassesProxy(std::string_view host, std::string_view noProxy);

// The proxy variables as the environment gives them, upper case before lower case.
struct ProxyEnvironment {
  std::string http;     // HTTP_PROXY, else http_proxy
  std::string https;    // HTTPS_PROXY, else https_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy
};

// The proxy for a request of `scheme` ("http" or "https") to `host`: empty for none.
std::string proxyFor(const ProxyEnvironment& env, std::string_view scheme, std::string_view host);

// Who looks up the page's host behind a proxy of `scheme` (lower case), for every scheme
// libcurl takes: an HTTP(S) proxy, SOCKS4a and SOCKS5h get the name; "socks" (SOCKS4), SOCKS4
// and SOCKS5 get an address, so the client must look it up. Any other scheme is no proxy
// libcurl knows.
enum class ProxyLookup { kByProxy, kByClient, kUnsupported };
ProxyLookup proxyLookup(std::string_view scheme);

// A proxy setting as it may be shown: its user-info, when it has one, replaced by "***"
// ("http://***@proxy.example:3128"). Everything up to the last '@' after the scheme counts as
// user-info, so a password holding an unencoded '@', '/', '?', '#' or blank is hidden whole.
std::string redactedProxy(std::string_view setting);

// Whether the setting's user-info holds a character that must be percent-encoded there (a
// '#', '/', '?', '@', blank, ...): the likely reason a setting with credentials does not parse.
bool userInfoNeedsEncoding(std::string_view setting);

// `text` (a library's message about a request through `setting`) with the setting replaced by
// its redacted form, and its user-info and password hidden wherever they still appear.
std::string withoutProxySecret(std::string_view text, std::string_view setting);

}  // namespace nc
