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

}  // namespace nc
